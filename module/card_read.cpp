// PLACEHOLDER: replaced by the real implementation.
#include "module/card_read.h"
CardTracks RunCardRead() { return {}; }
