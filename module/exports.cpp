// The exported functions. Each one guards its whole body: nothing raised
// inside the module ever reaches the host. Each reads the regional settings
// once for its whole call.
#include "include/MavonKestraSwitch.h"
#include "module/card_read.h"
#include "module/discovery.h"
#include "module/options.h"
#include "module/purchase.h"
#include "module/query.h"
#include "module/settings.h"
#include "module/translations.h"
#include "platform/platform.h"
#include "util/build_identity.h"
#include "util/text.h"

using text::ArgText;

namespace {

// The caller's buffers of DoPurchase and QueryPurchase, in argument order.
struct OutputBuffers {
  // CopyOutputs is given this struct as a braced list filled by position, and every member is a
  // char*. Two names swapped here or in either list would still compile, and would pair a 20-byte
  // buffer with the limit of a 2048-byte receipt.
  char *ResultText, *ResponseText, *STAN, *RRN, *MerchantReceipt,
      *CustomerReceipt, *ApprovedAmount, *ApprovedAmountOther, *ResultFields;
};

// The host passes no sizes, so the header's constants paired here are the only limits
// CopyToBuffers gets. Each must stay with its own buffer: STAN with 40, ResultFields with 1024.
// Raising one in the header also demands more memory from hosts already built against the old
// value.
void CopyOutputs(const OutputBuffers& b, const PurchaseOutputs& o) {
  CopyToBuffers(
      {{b.ResultText, KESTRA_RESULT_TEXT_SIZE, o.ResultText},
       {b.ResponseText, KESTRA_RESPONSE_TEXT_SIZE, o.ResponseText},
       {b.STAN, KESTRA_STAN_SIZE, o.STAN},
       {b.RRN, KESTRA_RRN_SIZE, o.RRN},
       {b.MerchantReceipt, KESTRA_MERCHANT_RECEIPT_SIZE, o.MerchantReceipt},
       {b.CustomerReceipt, KESTRA_CUSTOMER_RECEIPT_SIZE, o.CustomerReceipt},
       {b.ApprovedAmount, KESTRA_APPROVED_AMOUNT_SIZE, o.ApprovedAmount},
       {b.ApprovedAmountOther, KESTRA_APPROVED_AMOUNT_OTHER_SIZE,
        o.ApprovedAmountOther},
       {b.ResultFields, KESTRA_RESULT_FIELDS_SIZE, o.ResultFields}});
}

}  // namespace

extern "C" {

KESTRA_API void KESTRA_CALL InitKestraSetup(const char* host, const char* port,
                                            const char* merchantId,
                                            const char* terminalId,
                                            const char* deviceId,
                                            const char* deviceSerial) {
  // A named object rather than a temporary, so it lasts until the function returns and covers the
  // reading of the arguments as well as the call itself.
  const platform::RegionalSettingsHold regional;
  try {
    InitSetup(ArgText(host), ArgText(port), ArgText(merchantId),
              ArgText(terminalId), ArgText(deviceId), ArgText(deviceSerial));
  } catch (...) {
  }
}

KESTRA_API void KESTRA_CALL InitKestraSetupEx(
    const char* host, const char* port, const char* merchantId,
    const char* terminalId, const char* deviceId, const char* deviceSerial,
    const char* logFolder, const char* recoveryFolder) {
  const platform::RegionalSettingsHold regional;
  try {
    // Eight texts matched by position alone: the compiler would not notice two of them exchanged,
    // so the order has to follow InitSetupEx.
    InitSetupEx(ArgText(host), ArgText(port), ArgText(merchantId),
                ArgText(terminalId), ArgText(deviceId), ArgText(deviceSerial),
                ArgText(logFolder), ArgText(recoveryFolder));
  } catch (...) {
  }
}

KESTRA_API void KESTRA_CALL InitKestraSetupINI(const char* iniFileName) {
  const platform::RegionalSettingsHold regional;
  // ArgText is not used here, so null is tested by hand: building a std::string from a null
  // pointer is undefined behaviour.
  try {
    // The file name is taken as the caller gives it, untrimmed.
    InitSetupIni(iniFileName ? std::string(iniFileName) : std::string());
  } catch (...) {
  }
}

KESTRA_API void KESTRA_CALL DeInit(void) {
  const platform::RegionalSettingsHold regional;
  try {
    DeInitSetup();
  } catch (...) {
  }
}

KESTRA_API void KESTRA_CALL AddTranslation(const char* name,
                                           const char* translation) {
  const platform::RegionalSettingsHold regional;
  try {
    AddTranslationLine(ArgText(name), ArgText(translation));
  } catch (...) {
  }
}

KESTRA_API void KESTRA_CALL ClearTranslations(void) {
  const platform::RegionalSettingsHold regional;
  try {
    ReleaseTranslations();
  } catch (...) {
  }
}

KESTRA_API KestraBool KESTRA_CALL GetKestraSetup(char* MerchantText,
                                                 char* DeviceListText) {
  const platform::RegionalSettingsHold regional;
  try {
    DiscoveryOutputs out;
    bool ok = RunDiscovery(out);
    // When no device was found, or an exchange failed, the host's buffers stay exactly as they
    // were, even though the result can still be 1. With two devices the list reads "@@", the first
    // entry, "@@", the second entry.
    if (out.written) {
      CopyToBuffers(
          {{MerchantText, KESTRA_MERCHANT_TEXT_SIZE, out.merchantText},
           {DeviceListText, KESTRA_DEVICE_LIST_TEXT_SIZE, out.deviceListText}});
    }
    return ok ? 1 : 0;
  } catch (...) {
    // An error raised on the way gives the host the same 0 as an unreadable answer.
    return 0;
  }
}

KESTRA_API void KESTRA_CALL ReadCardDetails(char* Track1, char* Track2,
                                            char* Track3) {
  const platform::RegionalSettingsHold regional;
  // Declared outside both try blocks, because the second one copies it whatever happened in the
  // first.
  CardTracks tracks;
  try {
    tracks = RunCardRead();
  } catch (...) {
    // Three empty tracks are also what RunCardRead gives when the switch cannot be reached, so the
    // host meets one form of failure.
    tracks = CardTracks{};
  }
  // A block of its own, so that the copy is still attempted after a failed read. Otherwise text
  // left in the host's buffers from an earlier swipe could pass for this one.
  try {
    CopyToBuffers({{Track1, KESTRA_TRACK_SIZE, tracks.track1},
                   {Track2, KESTRA_TRACK_SIZE, tracks.track2},
                   {Track3, KESTRA_TRACK_SIZE, tracks.track3}});
  } catch (...) {
  }
}

KESTRA_API KestraBool KESTRA_CALL DoPurchase(
    const char* ShiftID, const char* TillID, const char* TranID,
    const char* OperatorID, const char* OperatorName, const char* OrderNumber,
    const char* SupervisorID, const char* SupervisorName, double Amount,
    double AmountOther, char* ResultText, char* ResponseText, char* STAN,
    char* RRN, char* MerchantReceipt, char* CustomerReceipt,
    char* ApprovedAmount, char* ApprovedAmountOther, char* ResultFields) {
  const platform::RegionalSettingsHold regional;
  try {
    PurchaseArguments args;
    args.ShiftID = ArgText(ShiftID);
    args.TillID = ArgText(TillID);
    args.TranID = ArgText(TranID);
    args.OperatorID = ArgText(OperatorID);
    args.OperatorName = ArgText(OperatorName);
    args.OrderNumber = ArgText(OrderNumber);
    args.SupervisorID = ArgText(SupervisorID);
    args.SupervisorName = ArgText(SupervisorName);
    // The sign is kept, as it alone tells the two apart: 12.50 is a purchase, -12.50 a refund.
    args.Amount = Amount;
    args.AmountOther = AmountOther;
    PurchaseOutputs out;
    // RunPurchase decides when the outputs reach the host: nothing is copied after it returns, so
    // a path that skips this callback leaves the buffers untouched. The lambda holds this
    // function's parameters by reference and must not be kept beyond the call.
    const bool approved = RunPurchase(args, out, [&](const PurchaseOutputs& o) {
      CopyOutputs({ResultText, ResponseText, STAN, RRN, MerchantReceipt,
                   CustomerReceipt, ApprovedAmount, ApprovedAmountOther,
                   ResultFields},
                  o);
    });
    return approved ? 1 : 0;
  } catch (...) {
    // An error can arise at any point of the purchase, so this 0 says only that no approval is
    // reported, not that the card was left uncharged. QueryPurchase can ask about the order
    // afterwards.
    return 0;
  }
}

KESTRA_API KestraBool KESTRA_CALL SetKestraOption(const char* Name,
                                                  const char* Value) {
  const platform::RegionalSettingsHold regional;
  try {
    return SetModuleOption(ArgText(Name), ArgText(Value)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

KESTRA_API KestraBool KESTRA_CALL QueryPurchase(
    const char* TillID, const char* OrderNumber, char* ResultText,
    char* ResponseText, char* STAN, char* RRN, char* MerchantReceipt,
    char* CustomerReceipt, char* ApprovedAmount, char* ApprovedAmountOther,
    char* ResultFields) {
  const platform::RegionalSettingsHold regional;
  try {
    // Till and order number are all that a query takes; there is no amount to pass on.
    QueryArguments args;
    args.TillID = ArgText(TillID);
    args.OrderNumber = ArgText(OrderNumber);
    PurchaseOutputs out;
    // The same callback and buffer order as in DoPurchase, so a host can read both results with
    // the same code.
    const bool approved = RunQuery(args, out, [&](const PurchaseOutputs& o) {
      CopyOutputs({ResultText, ResponseText, STAN, RRN, MerchantReceipt,
                   CustomerReceipt, ApprovedAmount, ApprovedAmountOther,
                   ResultFields},
                  o);
    });
    return approved ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

KESTRA_API const char* KESTRA_CALL KestraVersion(void) {
  // The one export that hands back text by pointer instead of filling a caller's buffer, so no
  // size applies.
  return build::Identity();
}

}  // extern "C"
