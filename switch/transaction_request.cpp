/*
 * Turns the record of one card transaction into SOAP envelopes for the transaction, its status
 * enquiry and its reversal, and reads a status enquiry back into a record. Each builder appends to
 * one string: the start of the frame, the elements in a set order, then the end. The stored
 * transaction id ties the messages together: set_transactionid has to run before a builder, and
 * enquiry and reversal then point to the transaction by that id. The builders leave the record
 * unchanged.
 */
#include "switch/transaction_request.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "switch/operations.h"
#include "util/text.h"
#include "xml/soap_document.h"

using text::Pad;

namespace {

// prefix is "v2" or "ser". The two blanks before the second namespace and
// before the operation element belong to the frame.
void AppendEnvelopeStart(std::string& s, std::string_view prefix,
                         std::string_view operation) {
  s += "<soapenv:Envelope xmlns:soapenv=\"";
  s += kestra::kSoapEnvelopeNamespace;
  s += "\"  xmlns:";
  s += prefix;
  s += "=\"";
  s += kestra::kServiceNamespace;
  s += "\"> <soapenv:Header/> <soapenv:Body>  <";
  s += prefix;
  s += ':';
  s += operation;
  s += '>';
}

// Needs the same prefix and operation as the AppendEnvelopeStart call before it; otherwise the
// closing tag does not match the opening one and the envelope is not well-formed.
void AppendEnvelopeEnd(std::string& s, std::string_view prefix,
                       std::string_view operation) {
  s += "</";
  s += prefix;
  s += ':';
  s += operation;
  s += "></soapenv:Body></soapenv:Envelope>";
}

void AppendPersonElement(std::string& s, std::string_view element,
                         std::string_view id, std::string_view name) {
  s += '<';
  s += element;
  s += " id=\"";
  // Id and name sit inside quoted attributes, so a quote or ampersand in an operator's name would
  // break the element if it went in raw.
  text::AppendXmlEscaped(s, id);
  s += "\" name=\"";
  text::AppendXmlEscaped(s, name);
  s += "\"/>";
}

void AppendOperatorElement(std::string& s,
                           const tRetailPosTransactionRequest& r) {
  AppendPersonElement(s, "operator", std::to_string(r.operatorid),
                      r.operatorname);
}

// Written only for a supervised transaction.
void AppendSupervisorElement(std::string& s,
                             const tRetailPosTransactionRequest& r) {
  if (r.supervisorID.empty()) return;
  AppendPersonElement(s, "supervisor", r.supervisorID, r.supervisorname);
}

// The serial number names the PED; the host address is the fallback.
void AppendDeviceGroup(std::string& s, const tRetailPosTransactionRequest& r) {
  // The unique id travels only together with a serial number. With a serial number the host
  // address is ignored, and with neither of the two no deviceId element is written.
  if (!r.serialnumber.empty()) {
    s += "<deviceId>";
    AppendXmlElement(s, "serialNumber", r.serialnumber);
    AppendXmlElement(s, "uniqueId", r.uniqueid);
    s += "</deviceId>";
  } else if (!r.devicehostaddress.empty()) {
    s += "<deviceId>";
    AppendXmlElement(s, "deviceHostAddress", r.devicehostaddress);
    s += "</deviceId>";
  }
}

// Room for the frame, the fixed elements and texts of a usual length, so
// that an envelope is mostly built without growing its string.
constexpr size_t kEnvelopeRoom = 1024;

}  // namespace

tRetailPosTransactionRequest::tRetailPosTransactionRequest()
    : transactionCurrencyCode("710"),
      entrymethod("Card"),
      transactiontype("Purchase Goods And Services") {}

// A given id is stored as it is, which lets a caller restore the id of an earlier transaction.
void tRetailPosTransactionRequest::set_transactionid(const std::string& id) {
  if (!id.empty()) {
    transactionid_ = id;
    return;
  }
  transactionid_ = TransactionIdAt(platform::Now());
}

std::string tRetailPosTransactionRequest::BuildTransactEnvelope() const {
  std::string s;
  s.reserve(kEnvelopeRoom);
  AppendEnvelopeStart(s, "v2", "transact");
  AppendXmlElement(s, "sourceId", sourceId);
  AppendXmlElement(s, "transactionId", transactionid_);
  AppendOperatorElement(s, *this);
  AppendXmlElement(s, "transactionType", transactiontype);
  // A zero amount arrives here as empty text, not as "0".
  AppendXmlElement(s, "amount", AmountInCents(amount));
  if (!merchantOrderNumber.empty())
    AppendXmlElement(s, "merchantOrderNumber", merchantOrderNumber);
  AppendXmlElement(s, "merchantId", merchantID);
  AppendXmlElement(s, "terminalId", terminalid);
  AppendSupervisorElement(s, *this);
  AppendXmlElement(s, "shiftId", shiftid);
  AppendDeviceGroup(s, *this);
  AppendXmlElement(s, "entryMethod", entrymethod);
  AppendEnvelopeEnd(s, "v2", "transact");
  return s;
}

// Asks by the stored id, so the record must still hold the id that the transact envelope carried.
// ReadStatusEnvelope looks up these elements by name; a renamed one has to be changed there as
// well.
std::string tRetailPosTransactionRequest::BuildStatusEnvelope() const {
  std::string s;
  s.reserve(kEnvelopeRoom);
  AppendEnvelopeStart(s, "ser", "getTransactionStatus");
  AppendXmlElement(s, "sourceId", sourceId);
  AppendXmlElement(s, "transactionId", transactionid_);
  AppendXmlElement(s, "merchantId", merchantID);
  AppendXmlElement(s, "terminalId", terminalid);
  AppendOperatorElement(s, *this);
  AppendEnvelopeEnd(s, "ser", "getTransactionStatus");
  return s;
}

// 5 March 2024, 14:07:09.042 gives "240305140709042": two digits of the year and fifteen in all.
std::string TransactionIdAt(const platform::LocalTime& t) {
  return Pad(t.year % 100, 2) + Pad(t.month, 2) + Pad(t.day, 2) +
         Pad(t.hour, 2) + Pad(t.minute, 2) + Pad(t.second, 2) +
         Pad(t.millisecond, 3);
}

// The same moment gives "2024030514070999", sixteen digits with a four-digit year, so it cannot
// equal a clock-made transaction id. The finest part is the second; a caller who needs ids closer
// together passes its own to the other overload.
std::string ReversalIdAt(const platform::LocalTime& t) {
  return Pad(t.year, 4) + Pad(t.month, 2) + Pad(t.day, 2) + Pad(t.hour, 2) +
         Pad(t.minute, 2) + Pad(t.second, 2) + "99";
}

std::string BuildReversalEnvelope(const tRetailPosTransactionRequest& request) {
  // The reversal message has an id of its own, made anew for each one and
  // never stored in the record.
  return BuildReversalEnvelope(request, ReversalIdAt(platform::Now()));
}

std::string BuildReversalEnvelope(const tRetailPosTransactionRequest& request,
                                  const std::string& reversalId) {
  std::string s;
  s.reserve(kEnvelopeRoom);
  AppendEnvelopeStart(s, "v2", "reversal");
  AppendXmlElement(s, "sourceId", request.sourceId);
  AppendXmlElement(s, "transactionId", reversalId);
  AppendOperatorElement(s, request);
  // Names the transaction to be reversed, while transactionId above is the id of the reversal
  // message itself.
  AppendXmlElement(s, "originalTransactionId", request.transactionid());
  AppendSupervisorElement(s, request);
  AppendXmlElement(s, "merchantId", request.merchantID);
  AppendXmlElement(s, "terminalId", request.terminalid);
  AppendDeviceGroup(s, request);
  AppendEnvelopeEnd(s, "v2", "reversal");
  return s;
}

// For example 12.346 becomes about 1234.6, then 1235.1 with the half added, is cut to 1235 and
// returns as 12.35.
double RoundToCents(double amount) {
  return std::trunc(amount / 0.01 + 0.5) * 0.01;
}

std::string AmountInCents(double amount) {
  // The second half makes up for binary fractions: 0.29 * 100 comes out just under 29, and
  // truncation alone would turn it into 28.
  const double cents = std::trunc(RoundToCents(amount) * 100 + 0.5);
  // Amounts that round to nothing, such as 0.004, end here too.
  if (cents == 0) return {};
  // Formatted from the double: no integer overflow for any amount.
  return text::FixedDecimals(cents, 0);
}

namespace {

// The operator id as the envelope wrote it; 0 for anything else.
std::int32_t OperatorIdText(const std::string& s) {
  std::int32_t value = 0;
  const char* end = s.data() + s.size();
  const auto [at, ec] = std::from_chars(s.data(), end, value);
  // The whole text has to be the number. "12a" parses as 12 but stops before the end, so it gives
  // 0, as do empty text and values beyond 32 bits.
  return ec == std::errc() && at == end ? value : 0;
}

}  // namespace

bool ReadStatusEnvelope(const std::string& envelope,
                        tRetailPosTransactionRequest& into) {
  TSoapNativeXMl document;
  document.LoadFromText(envelope);
  // A cut text can still yield a tree with some elements in it, so finding the elements is not
  // enough to accept it.
  if (!document.WellFormed()) return false;
  const SoapNode root = document.RootElement();
  if (!root || root.Name() != "Envelope") return false;
  const SoapNode enquiry =
      root.FindDescendant("/Envelope/Body/getTransactionStatus");
  if (!enquiry) return false;
  auto text = [&enquiry](const char* name) {
    const SoapNode node = enquiry.ChildElement(name);
    return node ? node.TextValue() : std::string();
  };
  // The last check that can fail comes before the first assignment, which keeps the promise that a
  // refused envelope leaves the record unchanged.
  const std::string id = text("transactionId");
  if (id.empty()) return false;  // the setter would make up a new one
  into.sourceId = text("sourceId");
  into.set_transactionid(id);
  into.merchantID = text("merchantId");
  into.terminalid = text("terminalId");
  const SoapNode person = enquiry.ChildElement("operator");
  // A missing operator resets both operator fields, so that no earlier operator remains in a
  // reused record.
  into.operatorid = person ? OperatorIdText(person.AttributeText("id")) : 0;
  into.operatorname = person ? person.AttributeText("name") : std::string();
  return true;
}
