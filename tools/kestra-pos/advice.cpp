/*
 * Turns the outcome of a card sale, refund or query into advice for the person at the till, and
 * lists the orders whose recovery files still lie in the folder. PurchaseAdvice goes by the result
 * word first, then by the response text and by whether the recovery file is still there; the first
 * case that fits gives the advice, so the order of its checks matters. ListPendingOrders decodes
 * each file name back into an order number and adds the file's age, stale time and stored
 * transaction id. The remaining functions check amounts, name the daily log and mask card tracks.
 */
#include "tools/kestra-pos/advice.h"

#include <algorithm>
#include <cctype>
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

// Both ends are cut off a file's name before the order number between them is decoded; a file
// without either one is not taken for a recovery file.
constexpr char kPrefix[] = "AOOLLP18723_";
constexpr char kSuffix[] = ".cfx";

// 1205 cents give 12.05; the two-digit format keeps the zero.
std::string Money(long long cents) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%lld.%02lld", cents / 100, cents % 100);
  return buffer;
}

// PENDING, ERROR and unknown words do not count as final.
bool Final(const std::string& result) {
  return result == "APPROVED" || result == "DECLINED" || result == "REVERSED";
}

// The module's refusals before anything was posted.
bool NothingPosted(const std::string& response) {
  // These are pieces of the module's own messages, matched with their letter case, so a message
  // reworded there must be reworded here too.
  return response.find("recovery file") != std::string::npos ||
         response.find("cannot be sent to the switch") != std::string::npos ||
         response.find("nothing was posted") != std::string::npos ||
         response.find("nothing was charged") != std::string::npos;
}

// Another call for the order holds its lock: the order is that call's.
bool AnotherCallRuns(const std::string& response) {
  // The text is lowered in a copy so that "In progress" matches as well. The cast matters because
  // tolower is undefined for negative char values.
  std::string lower = response;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("in progress") != std::string::npos ||
         lower.find("another call for this order") != std::string::npos;
}

// A SOAP fault's text as the module hands it on ("E503: ..."), or a text
// that says a fault answered.
bool FaultAnswered(const std::string& response) {
  // The size test asks for at least one character after the colon, and it comes first so that the
  // indexes up to 4 exist.
  return (response.size() > 5 && response[0] == 'E' &&
          std::isdigit(static_cast<unsigned char>(response[1])) &&
          std::isdigit(static_cast<unsigned char>(response[2])) &&
          std::isdigit(static_cast<unsigned char>(response[3])) &&
          response[4] == ':') ||
         response.find("fault") != std::string::npos;
}

// Advice for a query, which never charges; so an open order is answered with another query and not
// with a retry of the sale.
std::vector<std::string> QueryAdvice(const PurchaseOutcome& o) {
  const std::string again = "query " + o.order;
  if (o.result == "APPROVED")
    return {"paid: the order's approval stands; print the receipts returned "
            "and keep STAN and RRN with the sale"};
  if (o.result == "DECLINED" || o.result == "REVERSED")
    return {"not charged: nothing of the order stands; if the customer "
            "still pays by card, sell again under a new order number"};
  if (o.result == "PENDING" || o.result == "ERROR")
    return {"not known yet: do not sell the order again; ask later (" +
            again + "), which never charges"};
  // Every result word not handled above ends here, an empty one included.
  return {"this installation holds no record of the order: a sale started "
          "under this version within the records' retention was not "
          "charged; for anything older, ask the bank"};
}

// Takes upper-case digits only: 'A' gives 10, while 'a' gives -1, which makes the caller reject
// the file name.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string TodaysLogFile(const std::string& logFolder) {
  // Without a folder there is no path to name, and back() below needs a string that is not empty.
  if (logFolder.empty()) return std::string();
  const platform::LocalTime t = platform::Now();
  char name[40];
  // Month and day are padded to two digits, so 5 March 2024 gives KestraSwitch-20240305.log.
  std::snprintf(name, sizeof name, "KestraSwitch-%04d%02d%02d.log", t.year,
                t.month, t.day);
  std::string folder = logFolder;
  const char sep = platform::PathDelimiter();
  // A '/' at the end is accepted beside the platform's own delimiter, so a folder written either
  // way gets no second one.
  if (folder.back() != sep && folder.back() != '/') folder += sep;
  return folder + name;
}

// Returns true when the amount must not be sent as typed, with the reason in problem; on false,
// problem is left untouched. It looks at decimals and sign only, not at whether the rest is a
// number.
bool PurchaseAmountProblem(const std::string& command,
                           const std::string& text, std::string* problem) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  const size_t point = text.find('.', i);
  // For 12.345 the point is at 2 and the size is 6, which leaves 3 decimals and a refusal; 12.34
  // leaves 2 and passes.
  if (point != std::string::npos && text.size() - point - 1 > 2) {
    *problem = "AMOUNT " + text +
               " has more than two decimals: the switch takes whole cents, "
               "and the module would round it; give the amount in cents "
               "exactly (two decimals at most)";
    return true;
  }
  // Only the purchase command refuses the sign. For -5.00 the message proposes "refund 5.00", the
  // text without its first character.
  if (negative && command == "purchase") {
    *problem = "AMOUNT " + text +
               " is negative: a negative amount is a refund; say so with "
               "refund " +
               text.substr(1);
    return true;
  }
  return false;
}

// Reads "12.34" as 1234 and "12" as 1200. Everything but digits is dropped, the sign too, and a
// text without digits gives -1, which PurchaseAdvice takes as no amount stated.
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
  if (o.command == "query") return QueryAdvice(o);
  std::vector<std::string> notes;
  // The command line to repeat, for example "purchase 12.34 --order 77"; it keeps the order
  // number, because that is what ties a retry to the earlier attempt.
  const std::string retry =
      o.command + " " + o.amountText + " --order " + o.order;
  const std::string log = o.logFile.empty()
                              ? std::string("the module's daily log")
                              : "the log " + o.logFile;
  if (o.result == "APPROVED") {
    notes.push_back("approved: complete the sale; keep STAN and RRN with it");
    // The half cent rounds to the nearest cent: 19.99 * 100 is slightly below 1999 in binary, and
    // a plain cast would give 1998.
    const long long asked = static_cast<long long>(o.amountAsked * 100 + 0.5);
    const long long approved = AmountCents(o.approvedAmount);
    // An approval for 30.00 when 50.00 was asked compares 3000 with 5000 and adds the warning as a
    // second note.
    if (approved >= 0 && approved != asked)
      notes.push_back("!! the switch approved " + Money(approved) +
                      ", not the " + Money(asked) +
                      " asked: settle the difference before the goods go (" +
                      log + " holds the answer)");
    return notes;
  }
  if (o.result == "DECLINED") {
    // fileKept tells something only when the folder is known; otherwise the general advice is
    // given, which names no stale time.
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
  if (o.result == "ERROR" && AnotherCallRuns(o.response)) {
    notes.push_back(
        "another call for this order is running (another thread, or a till "
        "on the same recovery folder): its outcome is the order's. Wait for "
        "it and never retry the sale: once it is approved, a new call "
        "would charge again; ask with query " +
        o.order + " (it never charges) when the other call is done");
    return notes;
  }
  // rfind with position 0 tests for the start of the text only, so the same words later in a
  // longer response do not count.
  if (o.response.rfind("The switch was not reached", 0) == 0) {
    notes.push_back(
        "nothing reached the switch, so the card was not charged: the same "
        "order, retried, starts a new transaction (" +
        retry + ")");
    return notes;
  }
  // With a recovery file still in place an earlier attempt may be open, so the refusal text alone
  // does not prove that the card was not charged, and the checks go on.
  if (NothingPosted(o.response) && !(o.folderKnown && o.fileKept)) {
    notes.push_back(
        "nothing was sent to the switch, so the card was not charged "
        "(ResponseText says why): fix that and start again");
    return notes;
  }
  // A missing file proves the attempt is over only if the folder is known, hence both conditions.
  if (o.folderKnown && !o.fileKept) {
    notes.push_back(
        "this attempt is over and its recovery file is gone: the switch "
        "refused it, nothing was charged (ResponseText says why); fix "
        "that and start again, a retry starts a new transaction (details "
        "in " +
        log + ")");
    return notes;
  }
  // Stands before the general fault case, since a response may fit both and the advice differs:
  // here the same order is retried once, there it is not.
  if (o.response.find("does not know the earlier attempt") !=
      std::string::npos) {
    // The installation lists the fault as "no such transaction"; whether
    // the attempt was charged the module cannot tell until the file is old.
    notes.push_back(
        "the switch answered the earlier attempt's enquiry with a fault "
        "saying it does not know it: usually it never arrived, but a lost "
        "charge cannot be told from none yet. Retry the same order (" +
        retry +
        ") at the time ResponseText gives: the module asks once more and "
        "starts a new attempt only if the switch still does not know it (" +
        log + " holds the exchange)");
    return notes;
  }
  // Applies to ERROR alone; a PENDING result with fault text goes on to the advice to ask again.
  if (o.result == "ERROR" && FaultAnswered(o.response) &&
      !(o.folderKnown && !o.fileKept)) {
    // A fault proves nothing about the earlier attempt: the order stays
    // open until someone knows.
    notes.push_back(
        "a fault answered the enquiry and proves nothing: the earlier "
        "attempt's outcome is unknown and the order stays open (the card "
        "may have been charged). Do not sell it under a new order number; "
        "ask the bank about the transaction ResponseText names. If the bank "
        "confirms nothing stands, clear the order's recovery file (kestra-pos "
        "pending shows it; the integrator's guide says how) and sell under a "
        "new order number (" +
        log + " holds the exchange)");
    return notes;
  }
  // The file is still kept at this point, since the case of a known folder without it has returned
  // above; staleAt therefore belongs to an existing file.
  if (o.folderKnown) {
    const std::string what =
        o.result == "PENDING"
            ? "the switch has not finished: do not hand over the goods; ask "
              "again in a few seconds with the same order"
            : "the outcome is not known, the card may have been charged: "
              "retry the same order";
    notes.push_back(what + " (" + retry + ", or query " + o.order +
                    ", which never charges) before " + o.staleAt +
                    ", when its recovery file turns stale; the retry asks "
                    "the switch instead of charging again. Never retry it "
                    "under a new order number (details in " +
                    log + ")");
    return notes;
  }
  // Reached without a known folder, so there is no stale time to quote and the note gives 30
  // minutes instead.
  if (!Final(o.result))
    notes.push_back(
        "the outcome is not final: the same order, retried within 30 "
        "minutes, asks the switch for it instead of charging again (" +
        retry + ")");
  return notes;
}

// Decodes the order number from a file name: AOOLLP18723_A%2F7.cfx gives A/7. False means the name
// is not a recovery file's; order may then hold a part already decoded and must not be used.
bool OrderOfRecoveryFile(const std::string& name, bool namesIgnoreCase,
                         std::string* order, bool* shortened) {
  const std::string prefix = kPrefix, suffix = kSuffix;
  // The length is tested first: it keeps prefix and suffix from overlapping and the subtraction
  // below from wrapping around.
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
    // '~' is no hex digit, so "%~" cannot be an escaped character and must be caught before the
    // hex decoding. The name is built again from the characters decoded so far: if it comes out
    // the same, they are the whole order number, otherwise only its beginning.
    if (i + 1 < escaped.size() && escaped[i + 1] == '~') {
      // What follows is the hash of the whole number: of a long order, or
      // of one the name holds whole beside its hash (letter case).
      *shortened =
          RecoveryFileBaseName(*order, name.size(), namesIgnoreCase) != name;
      return true;
    }
    // An escape cut off at the end, such as "%4", makes the whole name invalid.
    if (i + 2 >= escaped.size()) return false;
    const int hi = HexValue(escaped[i + 1]), lo = HexValue(escaped[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *order += static_cast<char>(hi * 16 + lo);
    // Together with the loop's own step this passes all three characters of the escape.
    i += 2;
  }
  return true;
}

// Takes the first such element and returns its text as stored, without decoding entities; if
// either tag is absent the result is empty.
std::string StoredTransactionId(const std::string& enquiry) {
  // The stored enquiry is the module's own envelope: the element unprefixed.
  const std::string open = "<transactionId>", close = "</transactionId>";
  const size_t start = enquiry.find(open);
  if (start == std::string::npos) return std::string();
  const size_t end = enquiry.find(close, start + open.size());
  if (end == std::string::npos) return std::string();
  return enquiry.substr(start + open.size(), end - start - open.size());
}

// Adds to orders without clearing it, and sorts all it then holds. False with a text in error
// means the folder could not be opened.
bool ListPendingOrders(const std::string& folder,
                       std::vector<PendingOrder>* orders, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) {
    *error = "cannot read the recovery folder " + folder + ": " + ec.message();
    return false;
  }
  // The clock is read once, so all ages are measured from the same moment.
  const std::int64_t now = MillisecondsOf(platform::Now());
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    PendingOrder p;
    if (!OrderOfRecoveryFile(name, platform::FileNamesIgnoreCase(), &p.order,
                             &p.shortened))
      continue;
    p.file = entry.path().string();
    // A file whose time cannot be read, for instance because a call has just removed it, is left
    // out rather than failing the list.
    if (!platform::FileLastWriteTime(p.file, &p.written)) continue;
    p.ageSeconds = (now - MillisecondsOf(p.written)) / 1000;
    std::string content;
    // An unreadable file is still listed, only without its transaction id.
    if (platform::ReadWholeFile(p.file, &content))
      p.transactionId = StoredTransactionId(content);
    p.staleAt = RecoveryFileStaleTime(p.written);
    orders->push_back(p);
  }
  std::sort(orders->begin(), orders->end(),
            [](const PendingOrder& a, const PendingOrder& b) {
              // The oldest file comes first; files of equal age come in no fixed order.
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
    // The run is measured whole before its length is judged, so 20 digits in a row are no card
    // number, nor is any part of them.
    if (j - i >= 12 && j - i <= 19) {
      *start = i;
      *length = j - i;
      return true;
    }
    // Goes on behind the run just rejected, not at its second digit.
    i = j;
  }
  return false;
}

}  // namespace

// Keeps the length of the track and shows the card number's first six and last four digits:
// ;4111111111111111=2512 becomes *411111******1111*****. Without a card number all of it is stars.
std::string MaskedTrack(const std::string& track) {
  size_t start = 0, length = 0;
  const bool found = FindCardNumber(track, &start, &length);
  std::string out(track.size(), '*');
  if (found) {
    // A number found has at least 12 digits, so the two visible parts cannot meet and at least two
    // digits stay hidden.
    out.replace(start, 6, track, start, 6);
    out.replace(start + length - 4, 4, track, start + length - 4, 4);
  }
  return out;
}

// Compares the whole card number with the list, so one that merely begins like a test card does
// not match, and a track without a card number gives false.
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
