/*
 * MavonKestraSwitch: card payments through the Kestra switch.
 *
 * Every text argument is a zero-terminated single-byte string (the ANSI code
 * page on Windows); a null pointer reads as an empty text. Every text result
 * goes into a buffer that the caller supplies: the caller does not pass its
 * size, and must supply at least the size named below for that buffer. Truth
 * values are one byte: 1 for true, 0 for false.
 */
#ifndef MAVON_KESTRA_SWITCH_H
#define MAVON_KESTRA_SWITCH_H

/* Version of this header and of the module built with it; the build refuses
   to configure when these differ from the project's version. */
#define KESTRA_VERSION_MAJOR 1
#define KESTRA_VERSION_MINOR 2
#define KESTRA_VERSION_PATCH 0
#define KESTRA_VERSION_STRING "1.2.0"
/* One number for comparisons: 10000 * major + 100 * minor + patch. */
#define KESTRA_VERSION                                         \
  (KESTRA_VERSION_MAJOR * 10000 + KESTRA_VERSION_MINOR * 100 + \
   KESTRA_VERSION_PATCH)

/* stdcall on 32-bit Windows; 64-bit Windows and Linux have one calling
   convention each, so the same declarations serve every target. */
#if defined(_WIN32) && !defined(_WIN64)
#define KESTRA_CALL __stdcall
#else
#define KESTRA_CALL
#endif

#if defined(_WIN32)
#if defined(KESTRA_BUILDING_MODULE)
#define KESTRA_API __declspec(dllexport)
#else
#define KESTRA_API __declspec(dllimport)
#endif
#elif defined(KESTRA_BUILDING_MODULE)
#define KESTRA_API __attribute__((visibility("default")))
#else
#define KESTRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char KestraBool; /* 1 true, 0 false */

/* Buffer sizes of GetKestraSetup. */
#define KESTRA_MERCHANT_TEXT_SIZE 50
#define KESTRA_DEVICE_LIST_TEXT_SIZE 1024
/* Buffer size of each track of ReadCardDetails. */
#define KESTRA_TRACK_SIZE 255
/* Buffer sizes of DoPurchase, in the order of its buffer arguments. */
#define KESTRA_RESULT_TEXT_SIZE 20
#define KESTRA_RESPONSE_TEXT_SIZE 255
#define KESTRA_STAN_SIZE 40
#define KESTRA_RRN_SIZE 40
#define KESTRA_MERCHANT_RECEIPT_SIZE 2048
#define KESTRA_CUSTOMER_RECEIPT_SIZE 2048
#define KESTRA_APPROVED_AMOUNT_SIZE 20
#define KESTRA_APPROVED_AMOUNT_OTHER_SIZE 20
#define KESTRA_RESULT_FIELDS_SIZE 1024

/* Sets the switch address and the identities; the log folder follows from
   the host program's name, and the recovery folder setting is cleared (the
   files go to the temporary folder). No buffers. */
KESTRA_API void KESTRA_CALL InitKestraSetup(const char* host, const char* port,
                                            const char* merchantId,
                                            const char* terminalId,
                                            const char* deviceId,
                                            const char* deviceSerial);

/* As InitKestraSetup, with the log folder and the folder of the recovery
   files given. No buffers. */
KESTRA_API void KESTRA_CALL InitKestraSetupEx(
    const char* host, const char* port, const char* merchantId,
    const char* terminalId, const char* deviceId, const char* deviceSerial,
    const char* logFolder, const char* recoveryFolder);

/* Section "Merchant", keys Path, Port, TerminalId, MerchantID, DeviceID,
   DeviceSerial; both folders are kept. No buffers. */
KESTRA_API void KESTRA_CALL InitKestraSetupINI(const char* iniFileName);

/* Empties the identities and the translations; both folders are kept. */
KESTRA_API void KESTRA_CALL DeInit(void);

/* Replaces a label of the switch on the receipts. No buffers. */
KESTRA_API void KESTRA_CALL AddTranslation(const char* name,
                                           const char* translation);

KESTRA_API void KESTRA_CALL ClearTranslations(void);

/* Buffers: MerchantText KESTRA_MERCHANT_TEXT_SIZE (50), DeviceListText
   KESTRA_DEVICE_LIST_TEXT_SIZE (1024). Returns 0 only when an answer was
   unreadable. */
KESTRA_API KestraBool KESTRA_CALL GetKestraSetup(char* MerchantText,
                                                 char* DeviceListText);

/* Buffers: each track KESTRA_TRACK_SIZE (255). Blocks while the card-holder
   swipes (up to 300 s). */
KESTRA_API void KESTRA_CALL ReadCardDetails(char* Track1, char* Track2,
                                            char* Track3);

/* Amount is negative for a refund; AmountOther goes into no message.
   Buffers: ResultText KESTRA_RESULT_TEXT_SIZE (20), ResponseText
   KESTRA_RESPONSE_TEXT_SIZE (255), STAN KESTRA_STAN_SIZE (40), RRN
   KESTRA_RRN_SIZE (40), MerchantReceipt KESTRA_MERCHANT_RECEIPT_SIZE (2048),
   CustomerReceipt KESTRA_CUSTOMER_RECEIPT_SIZE (2048), ApprovedAmount
   KESTRA_APPROVED_AMOUNT_SIZE (20), ApprovedAmountOther
   KESTRA_APPROVED_AMOUNT_OTHER_SIZE (20), ResultFields
   KESTRA_RESULT_FIELDS_SIZE (1024). Returns 1 only for an approval. Blocks up
   to 300 s while the card-holder pays. */
KESTRA_API KestraBool KESTRA_CALL DoPurchase(
    const char* ShiftID, const char* TillID, const char* TranID,
    const char* OperatorID, const char* OperatorName, const char* OrderNumber,
    const char* SupervisorID, const char* SupervisorName, double Amount,
    double AmountOther, char* ResultText, char* ResponseText, char* STAN,
    char* RRN, char* MerchantReceipt, char* CustomerReceipt,
    char* ApprovedAmount, char* ApprovedAmountOther, char* ResultFields);

/* Sets a named option beyond the address and identities (the INI file's
   "Merchant" section takes the same names as keys): UnknownTransactionFaults
   (comma-separated SOAP fault codes by which the switch says it has no such
   transaction), TlsCaFile (a PEM file of a private certificate authority),
   SettledRecordDays (days a settled order's record is kept, default 7). A
   value lasts until DeInit. Returns 1 when taken, 0 for an unknown name or a
   bad value (the module log says which). No buffers. */
KESTRA_API KestraBool KESTRA_CALL SetKestraOption(const char* Name,
                                                  const char* Value);

/* What became of an order, asked without ever charging: the outputs of
   DoPurchase, with the same buffer sizes. Returns 1 only when ResultText is
   "APPROVED". */
KESTRA_API KestraBool KESTRA_CALL QueryPurchase(
    const char* TillID, const char* OrderNumber, char* ResultText,
    char* ResponseText, char* STAN, char* RRN, char* MerchantReceipt,
    char* CustomerReceipt, char* ApprovedAmount, char* ApprovedAmountOther,
    char* ResultFields);

/* The module's build identity ("1.2.0", or "1.2.0-dev+g<commit>"): static
   text, never freed. */
KESTRA_API const char* KESTRA_CALL KestraVersion(void);

/* The exports as pointer types, for programs that find them at run time
   (GetProcAddress, dlsym) by their plain names. */
typedef void(KESTRA_CALL* KestraInitKestraSetupProc)(const char*, const char*,
                                                     const char*, const char*,
                                                     const char*, const char*);
typedef void(KESTRA_CALL* KestraInitKestraSetupExProc)(const char*, const char*,
                                                       const char*, const char*,
                                                       const char*, const char*,
                                                       const char*,
                                                       const char*);
typedef void(KESTRA_CALL* KestraInitKestraSetupINIProc)(const char*);
typedef void(KESTRA_CALL* KestraDeInitProc)(void);
typedef void(KESTRA_CALL* KestraAddTranslationProc)(const char*, const char*);
typedef void(KESTRA_CALL* KestraClearTranslationsProc)(void);
typedef KestraBool(KESTRA_CALL* KestraGetKestraSetupProc)(char*, char*);
typedef void(KESTRA_CALL* KestraReadCardDetailsProc)(char*, char*, char*);
typedef KestraBool(KESTRA_CALL* KestraDoPurchaseProc)(
    const char*, const char*, const char*, const char*, const char*,
    const char*, const char*, const char*, double, double, char*, char*, char*,
    char*, char*, char*, char*, char*, char*);
typedef KestraBool(KESTRA_CALL* KestraSetKestraOptionProc)(const char*,
                                                           const char*);
typedef KestraBool(KESTRA_CALL* KestraQueryPurchaseProc)(
    const char*, const char*, char*, char*, char*, char*, char*, char*, char*,
    char*, char*);
typedef const char*(KESTRA_CALL* KestraKestraVersionProc)(void);

#ifdef __cplusplus
}
#endif

#endif /* MAVON_KESTRA_SWITCH_H */
