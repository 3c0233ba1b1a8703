// PLACEHOLDER: replaced by the real implementation.
#include "module/recovery_file.h"
std::string RecoveryFileName(const std::string&) { return {}; }
RecoveryCheck CheckRecoveryFile(const std::string&, const tRetailPosTransactionRequest&) { return {}; }
void DeleteRecoveryFile(const std::string&) {}
