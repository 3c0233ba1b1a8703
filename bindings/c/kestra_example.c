/*
 * A POS program in C: prints the module's version, reads a card, pays 12.50
 * (or AMOUNT) and prints the outcome; exits 0 when the purchase is approved.
 *
 *   kestra_example HOST PORT LOG_FOLDER RECOVERY_FOLDER ORDER [AMOUNT]
 *
 * Built as it is, it links to the module at load time (import library on
 * Windows, -lMavonKestraSwitch on Linux). Built with
 * -DKESTRA_EXAMPLE_RUN_TIME it loads the module itself (LoadLibrary /
 * dlopen) and finds the exports by their plain names through the header's
 * pointer types.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "MavonKestraSwitch.h"

#ifdef KESTRA_EXAMPLE_RUN_TIME
#ifdef _WIN32
#include <windows.h>
#define MODULE_FILE "MavonKestraSwitch.dll"
typedef HMODULE ModuleHandle;
static ModuleHandle openModule(void) { return LoadLibraryA(MODULE_FILE); }
#else
#include <dlfcn.h>
#define MODULE_FILE "libMavonKestraSwitch.so.1"
typedef void* ModuleHandle;
static ModuleHandle openModule(void) { return dlopen(MODULE_FILE, RTLD_NOW); }
#endif

/* Stores the export's address in *function (a pointer of the header's
   pointer type for it); copied, as ISO C has no cast between data and
   function pointers. */
static int findExport(ModuleHandle module, const char* name, void* function) {
#ifdef _WIN32
  FARPROC found = GetProcAddress(module, name);
#else
  void* found = dlsym(module, name);
#endif
  if (!found) return 0;
  memcpy(function, &found, sizeof found);
  return 1;
}
#endif

/* The module is never told a buffer's size: each holds at least the size
   the header names for it. */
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

/* A card track as it may be shown: the card number's first six and last
   four digits, every other character as '*'. */
static void maskTrack(const char* track, char* shown) {
  size_t start = 0, end, i, length = strlen(track);
  while (start < 2 && start < length &&
         (track[start] < '0' || track[start] > '9'))
    ++start;
  end = start;
  while (end < length && track[end] >= '0' && track[end] <= '9') ++end;
  if (end == start) start = end = 0;
  for (i = 0; i < length; ++i) {
    int inNumber = i >= start && i < end;
    int shownDigit = end - start >= 13 && (i - start < 6 || end - i <= 4);
    shown[i] = i < start || (inNumber && shownDigit) ? track[i] : '*';
  }
  shown[length] = '\0';
}

int main(int argc, char** argv) {
#ifdef KESTRA_EXAMPLE_RUN_TIME
  KestraInitKestraSetupExProc initSetupEx = 0;
  KestraReadCardDetailsProc readCard = 0;
  KestraDoPurchaseProc purchase = 0;
  KestraDeInitProc deInit = 0;
  KestraSetKestraOptionProc setOption = 0;
  KestraKestraVersionProc version = 0;
#else
  KestraInitKestraSetupExProc initSetupEx = InitKestraSetupEx;
  KestraReadCardDetailsProc readCard = ReadCardDetails;
  KestraDoPurchaseProc purchase = DoPurchase;
  KestraDeInitProc deInit = DeInit;
  KestraSetKestraOptionProc setOption = SetKestraOption;
  KestraKestraVersionProc version = KestraVersion;
#endif
  char shown[KESTRA_TRACK_SIZE];
  double amount = argc == 7 ? atof(argv[6]) : 12.50;
  KestraBool approved;

  if (argc != 6 && argc != 7) {
    printf(
        "usage: kestra_example HOST PORT LOG_FOLDER RECOVERY_FOLDER ORDER "
        "[AMOUNT]\n");
    return 2;
  }
#ifdef KESTRA_EXAMPLE_RUN_TIME
  {
    ModuleHandle module = openModule();
    if (!module) {
      printf("cannot load %s\n", MODULE_FILE);
      return 3;
    }
    if (!findExport(module, "InitKestraSetupEx", &initSetupEx) ||
        !findExport(module, "ReadCardDetails", &readCard) ||
        !findExport(module, "DoPurchase", &purchase) ||
        !findExport(module, "DeInit", &deInit) ||
        !findExport(module, "SetKestraOption", &setOption) ||
        !findExport(module, "KestraVersion", &version)) {
      printf("%s lacks an export\n", MODULE_FILE);
      return 3;
    }
  }
#endif
  printf("Module=%s\n", version());
  initSetupEx(argv[1], argv[2], "M000123", "T0001", "PED0001", "SN80000001",
              argv[3], argv[4]);
  /* Options last until DeInit; an initialisation keeps them. E110 is the
     simulator's code for "no such transaction": a real switch's comes from
     the bank. */
  if (!setOption("UnknownTransactionFaults", "E110")) {
    printf("option refused (see the module log)\n");
    return 3;
  }
  readCard(track1, track2, track3);
  /* Card data never goes to a screen or a log whole. */
  maskTrack(track2, shown);
  printf("Track2=%s\n", shown);
  /* TillID ("1") travels as the switch's sourceId, which it requires; an
     empty TranID lets the module number the attempt, as a switch takes each
     transaction id once. */
  approved = purchase("1", "1", "", "7", "Operator", argv[5], "", "", amount,
                      0.0, resultText, responseText, stan, rrn, merchantReceipt,
                      customerReceipt, approvedAmount, approvedAmountOther,
                      resultFields);
  printf("Result=%d ResultText=%s ApprovedAmount=%s RRN=%s\n", approved,
         resultText, approvedAmount, rrn);
  deInit();
  return approved == 1 && strcmp(resultText, "APPROVED") == 0 ? 0 : 1;
}
