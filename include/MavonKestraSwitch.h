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

KESTRA_API void KESTRA_CALL InitKestraSetup(const char* host, const char* port,
                                            const char* merchantId,
                                            const char* terminalId,
                                            const char* deviceId,
                                            const char* deviceSerial);

KESTRA_API void KESTRA_CALL InitKestraSetupEx(
    const char* host, const char* port, const char* merchantId,
    const char* terminalId, const char* deviceId, const char* deviceSerial,
    const char* logFolder, const char* recoveryFolder);

/* Section "Merchant", keys Path, Port, TerminalId, MerchantID, DeviceID,
   DeviceSerial. */
KESTRA_API void KESTRA_CALL InitKestraSetupINI(const char* iniFileName);

KESTRA_API void KESTRA_CALL DeInit(void);

KESTRA_API void KESTRA_CALL AddTranslation(const char* name,
                                           const char* translation);

KESTRA_API void KESTRA_CALL ClearTranslations(void);

/* MerchantText: 50 bytes; DeviceListText: 1024 bytes. */
KESTRA_API KestraBool KESTRA_CALL GetKestraSetup(char* MerchantText,
                                                 char* DeviceListText);

/* Each track buffer: 255 bytes. */
KESTRA_API void KESTRA_CALL ReadCardDetails(char* Track1, char* Track2,
                                            char* Track3);

/* Amount is negative for a refund. Buffer sizes: ResultText 20,
   ResponseText 255, STAN 40, RRN 40, MerchantReceipt 2048,
   CustomerReceipt 2048, ApprovedAmount 20, ApprovedAmountOther 20,
   ResultFields 1024. Returns 1 only for an approval. */
KESTRA_API KestraBool KESTRA_CALL DoPurchase(
    const char* ShiftID, const char* TillID, const char* TranID,
    const char* OperatorID, const char* OperatorName, const char* OrderNumber,
    const char* SupervisorID, const char* SupervisorName, double Amount,
    double AmountOther, char* ResultText, char* ResponseText, char* STAN,
    char* RRN, char* MerchantReceipt, char* CustomerReceipt,
    char* ApprovedAmount, char* ApprovedAmountOther, char* ResultFields);

#ifdef __cplusplus
}
#endif

#endif /* MAVON_KESTRA_SWITCH_H */
