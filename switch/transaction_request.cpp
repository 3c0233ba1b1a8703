#include "switch/transaction_request.h"

#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "switch/operations.h"
#include "transport/text.h"

using kestra::XmlEscape;
using text::Pad;

namespace {

// prefix is "v2" or "ser". The two blanks before the second namespace and
// before the operation element belong to the frame.
std::string EnvelopeStart(const std::string& prefix,
                          const std::string& operation) {
  return std::string("<soapenv:Envelope xmlns:soapenv=\"") +
         kestra::kSoapEnvelopeNamespace + "\"  xmlns:" + prefix + "=\"" +
         kestra::kServiceNamespace + "\"> <soapenv:Header/> <soapenv:Body>  <" +
         prefix + ":" + operation + ">";
}

std::string EnvelopeEnd(const std::string& prefix,
                        const std::string& operation) {
  return "</" + prefix + ":" + operation +
         "></soapenv:Body></soapenv:Envelope>";
}

std::string PersonElement(const std::string& element, const std::string& id,
                          const std::string& name) {
  return "<" + element + " id=\"" + XmlEscape(id) + "\" name=\"" +
         XmlEscape(name) + "\"/>";
}

std::string OperatorElement(const tRetailPosTransactionRequest& r) {
  return PersonElement("operator", std::to_string(r.operatorid),
                       r.operatorname);
}

// Written only for a supervised transaction.
std::string SupervisorElement(const tRetailPosTransactionRequest& r) {
  if (r.supervisorID.empty()) return {};
  return PersonElement("supervisor", r.supervisorID, r.supervisorname);
}

// The serial number names the PED; the host address is the fallback.
std::string DeviceGroup(const tRetailPosTransactionRequest& r) {
  if (!r.serialnumber.empty())
    return "<deviceId>" + XmlElement("serialNumber", r.serialnumber) +
           XmlElement("uniqueId", r.uniqueid) + "</deviceId>";
  if (!r.devicehostaddress.empty())
    return "<deviceId>" + XmlElement("deviceHostAddress", r.devicehostaddress) +
           "</deviceId>";
  return {};
}

}  // namespace

tRetailPosTransactionRequest::tRetailPosTransactionRequest()
    : transactionCurrencyCode("710"),
      entrymethod("Card"),
      transactiontype("Purchase Goods And Services") {}

void tRetailPosTransactionRequest::set_transactionid(const std::string& id) {
  if (!id.empty()) {
    transactionid_ = id;
    return;
  }
  const platform::LocalTime t = platform::Now();
  transactionid_ = Pad(t.year % 100, 2) + Pad(t.month, 2) + Pad(t.day, 2) +
                   Pad(t.hour, 2) + Pad(t.minute, 2) + Pad(t.second, 2) +
                   Pad(t.millisecond, 3);
}

std::string tRetailPosTransactionRequest::BuildTransactEnvelope() const {
  std::string s = EnvelopeStart("v2", "transact");
  s += XmlElement("sourceId", sourceId);
  s += XmlElement("transactionId", transactionid_);
  s += OperatorElement(*this);
  s += XmlElement("transactionType", transactiontype);
  s += XmlElement("amount", AmountInCents(amount));
  if (!merchantOrderNumber.empty())
    s += XmlElement("merchantOrderNumber", merchantOrderNumber);
  s += XmlElement("merchantId", merchantID);
  s += XmlElement("terminalId", terminalid);
  s += SupervisorElement(*this);
  s += XmlElement("shiftId", shiftid);
  s += DeviceGroup(*this);
  s += XmlElement("entryMethod", entrymethod);
  return s + EnvelopeEnd("v2", "transact");
}

std::string tRetailPosTransactionRequest::BuildStatusEnvelope() const {
  std::string s = EnvelopeStart("ser", "getTransactionStatus");
  s += XmlElement("sourceId", sourceId);
  s += XmlElement("transactionId", transactionid_);
  s += XmlElement("merchantId", merchantID);
  s += XmlElement("terminalId", terminalid);
  s += OperatorElement(*this);
  return s + EnvelopeEnd("ser", "getTransactionStatus");
}

std::string BuildReversalEnvelope(const tRetailPosTransactionRequest& request) {
  // The reversal message has an id of its own, made anew for each one and
  // never stored in the record.
  const platform::LocalTime t = platform::Now();
  const std::string reversalId = Pad(t.year, 4) + Pad(t.month, 2) +
                                 Pad(t.day, 2) + Pad(t.hour, 2) +
                                 Pad(t.minute, 2) + Pad(t.second, 2) + "99";
  std::string s = EnvelopeStart("v2", "reversal");
  s += XmlElement("sourceId", request.sourceId);
  s += XmlElement("transactionId", reversalId);
  s += OperatorElement(request);
  s += XmlElement("originalTransactionId", request.transactionid());
  s += SupervisorElement(request);
  s += XmlElement("merchantId", request.merchantID);
  s += XmlElement("terminalId", request.terminalid);
  s += DeviceGroup(request);
  return s + EnvelopeEnd("v2", "reversal");
}

double RoundToCents(double amount) {
  return std::trunc(amount / 0.01 + 0.5) * 0.01;
}

std::string AmountInCents(double amount) {
  const double cents = std::trunc(RoundToCents(amount) * 100 + 0.5);
  if (cents == 0) return {};
  // Formatted from the double: no integer overflow for any amount.
  return text::FixedDecimals(cents, 0);
}
