/*
 * A POS program in C that links to the module at load time through an import
 * library, as an integrator builds one: mingw with libMavonKestraSwitch.dll.a,
 * or an MSVC-style linker with MavonKestraSwitch.lib (then without a C
 * runtime's headers, so it declares the few functions it uses itself).
 *
 *   client HOST PORT LOGFOLDER RECOVERYFOLDER ORDER
 *
 * Reads a card, buys 12.50 and exits 0 when the purchase is approved.
 */
#include "MavonKestraSwitch.h"

#if defined(_MSC_VER)
int __cdecl printf(const char* format, ...);
int __cdecl strcmp(const char* a, const char* b);
void __cdecl exit(int code);
typedef struct {
  int newMode;
} StartupInfo;
int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int wildcards,
                          StartupInfo* info);
/* The compiler asks for this symbol once floating point is used. */
int _fltused = 0;
#else
#include <stdio.h>
#include <string.h>
#endif

/* The typedefs name the same functions the declarations do. */
static const KestraReadCardDetailsProc readCard = ReadCardDetails;
static const KestraDoPurchaseProc purchase = DoPurchase;

/* Static, not on the stack: the MSVC-style build has no stack probe. */
static char track1[KESTRA_TRACK_SIZE], track2[KESTRA_TRACK_SIZE],
    track3[KESTRA_TRACK_SIZE];
static char resultText[KESTRA_RESULT_TEXT_SIZE];
static char responseText[KESTRA_RESPONSE_TEXT_SIZE];
static char stan[KESTRA_STAN_SIZE], rrn[KESTRA_RRN_SIZE];
static char merchantReceipt[KESTRA_MERCHANT_RECEIPT_SIZE];
static char customerReceipt[KESTRA_CUSTOMER_RECEIPT_SIZE];
static char approvedAmount[KESTRA_APPROVED_AMOUNT_SIZE];
static char approvedAmountOther[KESTRA_APPROVED_AMOUNT_OTHER_SIZE];
static char resultFields[KESTRA_RESULT_FIELDS_SIZE];

static int run(int argc, char** argv) {
  KestraBool approved;
  if (argc != 6) {
    printf("usage: client HOST PORT LOGFOLDER RECOVERYFOLDER ORDER\n");
    return 2;
  }
  InitKestraSetupEx(argv[1], argv[2], "M000123", "T0001", "PED0001",
                    "SN80000001", argv[3], argv[4]);
  readCard(track1, track2, track3);
  printf("Track2=%s\n", track2);
  approved = purchase("1", "1", "", "7", "Operator", argv[5], "", "", 12.50,
                      0.0, resultText, responseText, stan, rrn, merchantReceipt,
                      customerReceipt, approvedAmount, approvedAmountOther,
                      resultFields);
  printf("Result=%d ResultText=%s ApprovedAmount=%s RRN=%s\n", approved,
         resultText, approvedAmount, rrn);
  DeInit();
  return approved == 1 && strcmp(resultText, "APPROVED") == 0 && track2[0] ? 0
                                                                           : 1;
}

#if defined(_MSC_VER)
void __cdecl mainCRTStartup(void) {
  int argc = 0;
  char** argv = 0;
  char** env = 0;
  StartupInfo info = {0};
  __getmainargs(&argc, &argv, &env, 0, &info);
  exit(run(argc, argv));
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
