// The switch's operations that the module uses, in one place.
// clang-format off
//
// operation             request built by / answer element / what is read
// getTerminalList       kestra::TerminalListEnvelope()
//                       getTerminalListResponse, by TKestraSetupInformation:
//                       terminals/merchantId
// getPedDeviceList      kestra::PedDeviceListEnvelope()
//                       getPedDeviceListResponse, by TKestraSetupInformation:
//                       one pedDevices per PED (deviceId, optional
//                       pedHasTerminalParameters and pedDeviceDetails,
//                       isOnline attribute)
// readMedia             kestra::ReadMediaEnvelope(serial, uniqueId)
//                       readMediaResponse, by ReadCardDetails: track1..track3
// transact              tRetailPosTransactionRequest::BuildTransactEnvelope()
//                       transactResponse, by
//                       TRetailPosTransactionResponse::ReadResponse
// getTransactionStatus  tRetailPosTransactionRequest::BuildStatusEnvelope(),
//                       kept in the purchase recovery file
//                       getTransactionStatusResponse, read as transactResponse
// reversal              BuildReversalEnvelope(request, reversalId)
//                       reversalResponse, read only for whether the switch
//                       confirmed the reversal
//
// clang-format on
// Every request is a SOAP 1.1 envelope posted with Content-Type "text/xml"
// and no SOAPAction header. A SOAP fault may come with HTTP status 500. A
// transact or status answer whose declinedMessage holds "TIMEOUT" in any case
// reports a time-out at the PED and is followed by a reversal. Amounts travel
// as whole numbers of cents.
#pragma once

#include <string>
#include <string_view>

namespace kestra {

inline constexpr const char* kSoapEnvelopeNamespace =
    "http://schemas.xmlsoap.org/soap/envelope/";
// The switch's service namespace, bound to the prefixes v2 and ser.
inline constexpr const char* kServiceNamespace =
    "http://v2.retailposintegration.services.kestra.co.za/";
inline constexpr const char* kServicePath =
    "/v2/services/retailposintegrationservice";

inline constexpr const char* kTransactResponse = "transactResponse";
inline constexpr const char* kStatusResponse = "getTransactionStatusResponse";
inline constexpr const char* kReversalResponse = "reversalResponse";
inline constexpr const char* kTerminalListResponse = "getTerminalListResponse";
inline constexpr const char* kPedDeviceListResponse =
    "getPedDeviceListResponse";
inline constexpr const char* kReadMediaResponse = "readMediaResponse";

// Discovery and card-read requests (one blank before xmlns:v2).
std::string TerminalListEnvelope();
std::string PedDeviceListEnvelope();
std::string ReadMediaEnvelope(const std::string& serialNumber,
                              const std::string& uniqueId);

}  // namespace kestra

// "<name>" + escaped value + "</name>", never self-closing.
std::string XmlElement(const std::string& name, const std::string& value);
// The same, appended to out: envelopes are built in one string.
void AppendXmlElement(std::string& out, std::string_view name,
                      std::string_view value);
