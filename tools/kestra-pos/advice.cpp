#include "tools/kestra-pos/advice.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "module/recovery_file.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "util/day_count.h"

namespace kestrapos {

namespace {

constexpr char kPrefix[] = "AOOLLP18723_";
constexpr char kSuffix[] = ".cfx";

std::string Money(long long cents) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%lld.%02lld", cents / 100, cents % 100);
  return buffer;
}

bool Final(const std::string& result) {
  return result == "APPROVED" || result == "DECLINED" || result == "REVERSED";
}

// The module's refusals before anything was posted.
bool NothingPosted(const std::string& response) {
  return response.find("recovery file") != std::string::npos ||
         response.find("cannot be sent to the switch") != std::string::npos ||
         response.find("nothing was posted") != std::string::npos ||
         response.find("nothing was charged") != std::string::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string TodaysLogFile(const std::string& logFolder) {
  if (logFolder.empty()) return std::string();
  const platform::LocalTime t = platform::Now();
  char name[40];
  std::snprintf(name, sizeof name, "KestraSwitch-%04d%02d%02d.log", t.year,
                t.month, t.day);
  std::string folder = logFolder;
  const char sep = platform::PathDelimiter();
  if (folder.back() != sep && folder.back() != '/') folder += sep;
  return folder + name;
}

long long AmountCents(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) return -1;
  // The module prints two decimals; a whole number is taken as units.
  const bool decimals = text.size() >= 3 && (text[text.size() - 3] == '.' ||
                                             text[text.size() - 3] == ',');
  long long value = std::stoll(digits.substr(0, 17));
  return decimals ? value : value * 100;
}

std::vector<std::string> PurchaseAdvice(const PurchaseOutcome& o) {
  std::vector<std::string> notes;
  const std::string retry =
      o.command + " " + o.amountText + " --order " + o.order;
  const std::string log = o.logFile.empty()
                              ? std::string("the module's daily log")
                              : "the log " + o.logFile;
  if (o.result == "APPROVED") {
    notes.push_back("approved: complete the sale; keep STAN and RRN with it");
    const long long asked = static_cast<long long>(o.amountAsked * 100 + 0.5);
    const long long approved = AmountCents(o.approvedAmount);
    if (approved >= 0 && approved != asked)
      notes.push_back("!! the switch approved " + Money(approved) +
                      ", not the " + Money(asked) +
                      " asked: settle the difference before the goods go (" +
                      log + " holds the answer)");
    return notes;
  }
  if (o.result == "DECLINED") {
    if (o.folderKnown && o.fileKept)
      notes.push_back(
          "declined, nothing was charged; the order's recovery file stays "
          "until " +
          o.staleAt +
          ": a retry of this order before then first reports this attempt "
          "(normally REVERSED); a new order number avoids that round");
    else
      notes.push_back(
          "declined, nothing was charged (ResponseText says why): for "
          "another card or tender, start again with a new order number");
    return notes;
  }
  if (o.result == "REVERSED") {
    notes.push_back(
        "reversed: nothing stands for this order; if the customer still "
        "pays by card, start again (the next call for the order starts a "
        "new transaction)");
    return notes;
  }
  // ERROR, PENDING, or no known word.
  if (o.response.rfind("The switch was not reached", 0) == 0) {
    notes.push_back(
        "nothing reached the switch, so the card was not charged: the same "
        "order, retried, starts a new transaction (" +
        retry + ")");
    return notes;
  }
  if (NothingPosted(o.response) && !(o.folderKnown && o.fileKept)) {
    notes.push_back(
        "nothing was sent to the switch, so the card was not charged "
        "(ResponseText says why): fix that and start again");
    return notes;
  }
  if (o.folderKnown && !o.fileKept) {
    notes.push_back(
        "this attempt is over and its recovery file is gone: the switch "
        "refused it, nothing was charged (ResponseText says why); fix "
        "that and start again, a retry starts a new transaction (details "
        "in " +
        log + ")");
    return notes;
  }
  if (o.response.find("does not know the earlier attempt") !=
      std::string::npos) {
    // The stored enquiry names an attempt the switch never took: until the
    // file turns stale every retry asks again, then a new attempt starts.
    notes.push_back(
        "the switch does not know the earlier attempt, so it charged "
        "nothing for it; the same order starts a new attempt once its "
        "recovery file turns stale (ResponseText says when; " +
        log + " holds the exchange)");
    return notes;
  }
  if (o.folderKnown) {
    const std::string what =
        o.result == "PENDING"
            ? "the switch has not finished: do not hand over the goods; ask "
              "again in a few seconds with the same order"
            : "the outcome is not known, the card may have been charged: "
              "retry the same order";
    notes.push_back(what + " (" + retry + ") before " + o.staleAt +
                    ", when its recovery file turns stale; the retry asks "
                    "the switch instead of charging again. Never retry it "
                    "under a new order number (details in " +
                    log + ")");
    return notes;
  }
  if (!Final(o.result))
    notes.push_back(
        "the outcome is not final: the same order, retried within 30 "
        "minutes, asks the switch for it instead of charging again (" +
        retry + ")");
  return notes;
}

bool OrderOfRecoveryFile(const std::string& name, bool namesIgnoreCase,
                         std::string* order, bool* shortened) {
  const std::string prefix = kPrefix, suffix = kSuffix;
  if (name.size() < prefix.size() + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string escaped =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  order->clear();
  *shortened = false;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      *order += escaped[i];
      continue;
    }
    if (i + 1 < escaped.size() && escaped[i + 1] == '~') {
      // What follows is the hash of the whole number: of a long order, or
      // of one the name holds whole beside its hash (letter case).
      *shortened =
          RecoveryFileBaseName(*order, name.size(), namesIgnoreCase) != name;
      return true;
    }
    if (i + 2 >= escaped.size()) return false;
    const int hi = HexValue(escaped[i + 1]), lo = HexValue(escaped[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *order += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool ListPendingOrders(const std::string& folder,
                       std::vector<PendingOrder>* orders, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) {
    *error = "cannot read the recovery folder " + folder + ": " + ec.message();
    return false;
  }
  const std::int64_t now = MillisecondsOf(platform::Now());
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    PendingOrder p;
    if (!OrderOfRecoveryFile(name, platform::FileNamesIgnoreCase(), &p.order,
                             &p.shortened))
      continue;
    p.file = entry.path().string();
    if (!platform::FileLastWriteTime(p.file, &p.written)) continue;
    p.ageSeconds = (now - MillisecondsOf(p.written)) / 1000;
    p.staleAt = RecoveryFileStaleTime(p.written);
    orders->push_back(p);
  }
  std::sort(orders->begin(), orders->end(),
            [](const PendingOrder& a, const PendingOrder& b) {
              return a.ageSeconds > b.ageSeconds;
            });
  return true;
}

namespace {

// The card number of a track: the first run of 12 to 19 digits.
bool FindCardNumber(const std::string& track, size_t* start, size_t* length) {
  for (size_t i = 0; i < track.size();) {
    if (track[i] < '0' || track[i] > '9') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < track.size() && track[j] >= '0' && track[j] <= '9') ++j;
    if (j - i >= 12 && j - i <= 19) {
      *start = i;
      *length = j - i;
      return true;
    }
    i = j;
  }
  return false;
}

}  // namespace

std::string MaskedTrack(const std::string& track) {
  size_t start = 0, length = 0;
  const bool found = FindCardNumber(track, &start, &length);
  std::string out(track.size(), '*');
  if (found) {
    out.replace(start, 6, track, start, 6);
    out.replace(start + length - 4, 4, track, start + length - 4, 4);
  }
  return out;
}

bool IsTestCardTrack(const std::string& track) {
  static const char* const kTestCards[] = {
      "4000000000000002", "5555555555554444", "4000000000000069",
      "4111111111111111", "4242424242424242", "5105105105105100"};
  size_t start = 0, length = 0;
  if (!FindCardNumber(track, &start, &length)) return false;
  const std::string pan = track.substr(start, length);
  for (const char* t : kTestCards)
    if (pan == t) return true;
  return false;
}

}  // namespace kestrapos
