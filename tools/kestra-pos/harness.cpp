/*
 * Turns command words, typed directly or read from script files, into calls on a payment module's
 * exports and reports what came back. CollectCommands splits the words into commands and checks
 * them into one list, so a usage error shows up before any export is called. RunCommands then
 * works through that list in order, sharing one Printer and the folders named by the last init-ex.
 * Calls with outputs fill marked buffers, which the Printer shows as text or JSON together with
 * notes for the person at the till. While a call blocks on the switch, progress and interrupt
 * messages go to stderr.
 */
#include "tools/kestra-pos/harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "module/recovery_file.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "tools/kestra-pos/advice.h"
#include "tools/kestra-pos/receipt_render.h"
#include "util/text.h"

namespace kestrapos {

namespace {

// ---------------------------------------------------------------------------
// Commands and their usage

struct CommandUsage {
  // Matched exactly, case included, against the first word of a command.
  const char* name;
  // Heads the printed result and fills the "export" member of the JSON output; the call itself is
  // chosen by name in RunCommands.
  const char* exportName;
  const char* words;  // shown in usage errors and --help
  // Inclusive bounds on the words after the name. RunCommands indexes the arguments without
  // checking again, so minArgs has to cover every argument that its branch reads unconditionally.
  size_t minArgs, maxArgs;
  // Sends the arguments through ParsePurchase instead of the count check, because options make the
  // number of words vary: "purchase 5 --order A" has three words after the name but one amount.
  bool purchaseOptions;
};

// A new entry needs its own branch in RunCommands as well, since the last else there treats
// whatever is left as a purchase or refund. "script" has no entry: CollectCommands replaces it
// with the commands of its file.
const CommandUsage kUsages[] = {
    {"init", "InitKestraSetup", "HOST PORT MERCHANT TERMINAL DEVICEID SERIAL",
     6, 6, false},
    {"init-ex", "InitKestraSetupEx",
     "HOST PORT MERCHANT TERMINAL DEVICEID SERIAL LOGFOLDER RECOVERYFOLDER", 8,
     8, false},
    {"init-ini", "InitKestraSetupINI", "FILE", 1, 1, false},
    {"translate", "AddTranslation", "NAME TEXT", 2, 2, false},
    {"clear-translations", "ClearTranslations", "", 0, 0, false},
    {"discover", "GetKestraSetup", "", 0, 0, false},
    {"read-card", "ReadCardDetails", "", 0, 0, false},
    {"purchase", "DoPurchase", "AMOUNT [OPTIONS]", 1, 1, true},
    {"refund", "DoPurchase", "AMOUNT [OPTIONS]", 1, 1, true},
    {"query", "QueryPurchase", "ORDER", 1, 1, false},
    {"deinit", "DeInit", "", 0, 0, false},
    {"option", "SetKestraOption", "NAME VALUE", 2, 2, false},
    {"pending", "(recovery folder)", "[FOLDER]", 0, 1, false},
};

// Gives null for an unknown name. The result points into the static table, so it stays valid for
// the whole run and callers do not own it.
const CommandUsage* FindUsage(const std::string& name) {
  for (const CommandUsage& u : kUsages)
    if (name == u.name) return &u;
  return nullptr;
}

// Purchase options and the DoPurchase argument each one fills.
const char* const kPurchaseOptions[] = {
    "--order",           "--till",          "--tran",
    "--operator",        "--operator-name", "--supervisor",
    "--supervisor-name", "--shift",         "--amount-other"};

bool IsPurchaseOption(const std::string& word) {
  for (const char* o : kPurchaseOptions)
    if (word == o) return true;
  return false;
}

}  // namespace

// The option table is private to this file, so this is its view from outside. Each purchase option
// takes exactly one value, which is why being an option and needing a value are the same test.
bool IsPurchaseOptionWithValue(const std::string& word) {
  return IsPurchaseOption(word);
}

namespace {

// A plain decimal amount: digits with an optional sign and fraction.
bool ParseAmount(const std::string& s, double* value) {
  // The syntax is checked by hand because strtod alone would also take exponents, hex, "inf" and
  // trailing text. "12.50", "-3", ".5" and "5." pass; "1e3", "1,50" and "1.2.3" do not.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0, point = 0;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9')
      ++digits;
    else if (s[i] == '.' && point == 0)
      ++point;
    else
      return false;
  }
  // Catches an empty word, a lone sign and a lone point, which the loop lets through. *value is
  // left untouched on this and every other failure.
  if (digits == 0) return false;
  // The harness never changes the C locale, so strtod reads a '.'.
  *value = std::strtod(s.c_str(), nullptr);
  return true;
}

// A purchase or refund after parsing. The options keep their leading dashes as keys and hold only
// what was given; defaults are filled in later through Option.
struct PurchaseWords {
  double amount = 0;
  // Kept beside the number so that messages repeat the amount exactly as typed, "12.50" and not
  // 12.5.
  std::string amountText;  // as written
  std::map<std::string, std::string> options;
};

// Splits a purchase's words into the amount and the options.
bool ParsePurchase(const Command& c, PurchaseWords* p, std::string* error) {
  // Options and the amount may come in either order, so the words that are not options are
  // gathered first and counted after the loop.
  std::vector<std::string> positional;
  for (size_t i = 0; i < c.args.size(); ++i) {
    const std::string& w = c.args[i];
    // Only a double dash marks an option, so a negative amount such as "-5" has a single dash and
    // lands among the positional words.
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      if (!IsPurchaseOption(w)) {
        *error = "unknown option " + w;
        return false;
      }
      if (i + 1 >= c.args.size()) {
        *error = w + " needs a value";
        return false;
      }
      // The next word is taken as the value whatever it looks like, so "--order --till" sets the
      // order to "--till". An option given twice keeps its last value.
      p->options[w] = c.args[++i];
    } else {
      positional.push_back(w);
    }
  }
  if (positional.size() != 1) {
    *error = "needs exactly one AMOUNT";
    return false;
  }
  p->amountText = positional[0];
  if (!ParseAmount(positional[0], &p->amount)) {
    *error = "AMOUNT is not a number: '" + positional[0] + "'";
    return false;
  }
  // Returns true when there is a problem, the opposite sense of the parse functions here, and has
  // then already put the reason into *error.
  if (PurchaseAmountProblem(c.name, positional[0], error)) return false;
  // The second amount is only checked for its form here; RunCommands parses it again when it
  // builds the call.
  auto other = p->options.find("--amount-other");
  double ignored = 0;
  if (other != p->options.end() && !ParseAmount(other->second, &ignored)) {
    *error = "--amount-other is not a number: '" + other->second + "'";
    return false;
  }
  return true;
}

// The name includes its dashes. An option given with an empty value returns that empty value, not
// the fallback.
std::string Option(const PurchaseWords& p, const char* name,
                   const std::string& fallback) {
  auto it = p.options.find(name);
  return it == p.options.end() ? fallback : it->second;
}

// An order number that no earlier run used, so that a plain "purchase" never
// meets the recovery file of another one.
std::string FreshOrderNumber() {
  // Built from the local clock down to the millisecond: "POS" and 17 digits make 20 characters,
  // well within the buffer.
  const platform::LocalTime t = platform::Now();
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "POS%04d%02d%02d%02d%02d%02d%03d",
                t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  return buffer;
}

// ---------------------------------------------------------------------------
// Caller buffers

// A buffer as a POS program hands it over: its size, filled with a marker
// byte, followed by guard bytes, so the harness can tell "not written" from
// "written empty" and catch a write past the end.
class Buffer {
 public:
  // A module that writes an empty string puts a zero byte at the start, which differs from the
  // marker, so the buffer counts as written even though its text is empty.
  static constexpr char kMarker = '\x01';
  // An overrun is noticed only when it changes one of these 16 bytes; a write that lands wholly
  // beyond them goes unseen.
  static constexpr size_t kGuard = 16;

  // The guard is allocated on top of the stated size, so the module can use all of size and the
  // guard still begins right behind it.
  Buffer(const char* name, size_t size)
      : name_(name), size_(size), bytes_(size + kGuard, kMarker) {}
  char* data() { return bytes_.data(); }
  const char* name() const { return name_; }
  // Looks at the usable part only, so bytes changed in the guard count as an overrun and not as
  // output.
  bool Written() const {
    return std::any_of(bytes_.begin(), bytes_.begin() + size_,
                       [](char c) { return c != kMarker; });
  }
  bool Overrun() const {
    return std::any_of(bytes_.begin() + size_, bytes_.end(),
                       [](char c) { return c != kMarker; });
  }
  // The text ends at the first zero byte or, when there is none, at the buffer's stated size, so
  // guard bytes never become part of it. A text set by ShowAs takes precedence.
  std::string Text() const {
    if (shownSet_) return shown_;
    return std::string(bytes_.data(), strnlen(bytes_.data(), size_));
  }
  // What the harness prints instead of the bytes (a masked track).
  void ShowAs(const std::string& text) {
    // The bytes themselves stay as the module left them, so Written and Overrun still judge the
    // real output.
    shown_ = text;
    shownSet_ = true;
  }

 private:
  std::string shown_;
  bool shownSet_ = false;
  const char* name_;
  size_t size_;
  std::vector<char> bytes_;
};

// The outputs DoPurchase and QueryPurchase both fill, in their order.
void AddPurchaseOutputs(std::vector<Buffer>& buffers) {
  static const struct {
    const char* name;
    size_t size;
  } kOutputs[] = {
      {"ResultText", KESTRA_RESULT_TEXT_SIZE},
      {"ResponseText", KESTRA_RESPONSE_TEXT_SIZE},
      {"STAN", KESTRA_STAN_SIZE},
      {"RRN", KESTRA_RRN_SIZE},
      {"MerchantReceipt", KESTRA_MERCHANT_RECEIPT_SIZE},
      {"CustomerReceipt", KESTRA_CUSTOMER_RECEIPT_SIZE},
      {"ApprovedAmount", KESTRA_APPROVED_AMOUNT_SIZE},
      {"ApprovedAmountOther", KESTRA_APPROVED_AMOUNT_OTHER_SIZE},
      {"ResultFields", KESTRA_RESULT_FIELDS_SIZE}};
  for (const auto& b : kOutputs) buffers.emplace_back(b.name, b.size);
}

// ---------------------------------------------------------------------------
// Printing

std::string ShownWord(const std::string& w) {
  // Words that SplitScriptLine would split, cut or drop get quotes, so a printed command can be
  // used again: A 1 becomes "A 1", an empty word becomes "", and a word holding a double quote
  // gets single quotes.
  if (!w.empty() && w.find_first_of(" \t\"'#") == std::string::npos) return w;
  const char q = w.find('"') == std::string::npos ? '"' : '\'';
  return q + w + q;
}

// Collects what belongs to one command and prints it in one go. Start comes first, because it sets
// the command and usage that Finish dereferences; Order and Note may follow, and Finish ends the
// command. It keeps a reference to the options and the stream and a pointer to the command, so all
// three must outlive their use here.
class Printer {
 public:
  Printer(const OutputOptions& options, std::ostream& out)
      : options_(options), out_(out) {}

  void Start(const Command& c, const CommandUsage& u) {
    // The order and notes are cleared because the same Printer serves every command; otherwise a
    // purchase's notes would show up again under the next one.
    command_ = &c;
    usage_ = &u;
    order_.clear();
    notes_.clear();
    // JSON output is a single object per call, so nothing is written until Finish, where the
    // command and its arguments are part of that object.
    if (options_.json) return;
    out_ << ">";
    out_ << " " << c.name;
    for (const std::string& a : c.args) out_ << " " << ShownWord(a);
    out_ << "\n";
    // Before the call blocks, so that piped output shows what runs.
    out_.flush();
  }

  // The order number a purchase runs with, shown before the call.
  void Order(const std::string& order, bool fresh) {
    // Remembered before the JSON check, since Json prints it later as its own member.
    order_ = order;
    if (options_.json) return;
    out_ << "  order " << order << (fresh ? " (a fresh number)" : "") << "\n";
    out_.flush();
  }

  // A sentence for the person at the till, after the buffers.
  void Note(const std::string& note) { notes_.push_back(note); }

  // resultText empty: an export without a result.
  void Finish(const char* resultText, int result,
              std::vector<Buffer>& buffers) {
    // Both forms read the same buffers and notes, so every note has to be added before this call.
    if (options_.json)
      Json(resultText, result, buffers);
    else
      Human(resultText, result, buffers);
    out_.flush();
  }

 private:
  void Json(const char* resultText, int result, std::vector<Buffer>& buffers) {
    out_ << "{\"command\":" << JsonString(command_->name) << ",\"args\":[";
    for (size_t i = 0; i < command_->args.size(); ++i)
      out_ << (i ? "," : "") << JsonString(command_->args[i]);
    out_ << "],\"export\":" << JsonString(usage_->exportName) << ",\"result\":";
    // A null resultText marks an export that returns nothing, which gives null here rather than
    // false.
    if (resultText)
      out_ << (result == 1 ? "true" : "false");
    else
      out_ << "null";
    out_ << ",\"buffers\":{";
    for (size_t i = 0; i < buffers.size(); ++i) {
      out_ << (i ? "," : "") << JsonString(buffers[i].name()) << ":";
      // Keeps "not written" apart from "written empty": the first is null, the second "".
      if (buffers[i].Written())
        out_ << JsonString(buffers[i].Text());
      else
        out_ << "null";
    }
    out_ << "}";
    // The members "overrun", "order" and "notes" appear only when they have content, so a reader
    // of the JSON must treat each as optional.
    std::string overruns;
    for (const Buffer& b : buffers)
      if (b.Overrun())
        overruns +=
            std::string(overruns.empty() ? "" : ",") + JsonString(b.name());
    if (!overruns.empty()) out_ << ",\"overrun\":[" << overruns << "]";
    if (!order_.empty()) out_ << ",\"order\":" << JsonString(order_);
    if (!notes_.empty()) {
      out_ << ",\"notes\":[";
      for (size_t i = 0; i < notes_.size(); ++i)
        out_ << (i ? "," : "") << JsonString(notes_[i]);
      out_ << "]";
    }
    out_ << "}\n";
  }

  void Human(const char* resultText, int result, std::vector<Buffer>& buffers) {
    out_ << usage_->exportName << ": ";
    if (resultText)
      out_ << result << " (" << resultText << ")\n";
    else
      out_ << "done\n";
    // The longest name sets the column where all values start. With the purchase outputs that is
    // ApprovedAmountOther at 19 characters, so STAN gets 19 - 4 + 2 = 17 blanks and its value
    // starts after 23 characters, as does every other.
    size_t width = 0;
    for (const Buffer& b : buffers)
      width = std::max(width, std::strlen(b.name()));
    for (const Buffer& b : buffers) {
      const std::string label =
          "  " + std::string(b.name()) +
          std::string(width - std::strlen(b.name()) + 2, ' ');
      const std::string indent(label.size(), ' ');
      // Printed in addition to the content, not in place of it, so an overrun buffer still shows
      // what it holds.
      if (b.Overrun())
        out_ << label << "!! written past the end of its buffer\n";
      if (!b.Written()) {
        out_ << label << "(not written)\n";
        continue;
      }
      const std::string text = b.Text();
      const std::string name = b.name();
      if (text.empty()) {
        out_ << label << "(empty)\n";
      } else if (name == "DeviceListText") {
        // One PED per line, each after its "@@".
        out_ << label << text << "\n";
        // Each round starts on a "@@" and takes the text up to the next one or the end: "@@A@@B"
        // prints "PED A", then "PED B". Text before the first "@@" appears only in the whole line
        // above.
        size_t pos = 0;
        while ((pos = text.find("@@", pos)) != std::string::npos) {
          size_t next = text.find("@@", pos + 2);
          out_ << indent << "PED "
               << text.substr(pos + 2, next == std::string::npos
                                           ? std::string::npos
                                           : next - pos - 2)
               << "\n";
          pos = next;
          if (pos == std::string::npos) break;
        }
      } else if (name.find("Receipt") != std::string::npos) {
        Receipt(label, text);
      } else {
        // Several lines (the result fields) keep their indent.
        size_t start = 0;
        // Only the first line carries the name; the following ones get blanks of the same length.
        // "\r\n" counts as one break and a break at the very end adds no empty line, so "a\r\nb\n"
        // prints just a and b.
        bool first = true;
        while (start <= text.size()) {
          size_t end = text.find_first_of("\r\n", start);
          const std::string line =
              text.substr(start, end == std::string::npos ? std::string::npos
                                                          : end - start);
          out_ << (first ? label : indent) << line << "\n";
          first = false;
          if (end == std::string::npos) break;
          start = end + ((text.compare(end, 2, "\r\n") == 0) ? 2 : 1);
          if (start == text.size()) break;
        }
      }
    }
    for (const std::string& note : notes_) out_ << "  " << note << "\n";
  }

  void Receipt(const std::string& label, const std::string& markup) {
    if (options_.rawReceipts) {
      out_ << label << markup << "\n";
      return;
    }
    // The mark-up is laid out for the paper width here, with bold escapes only when the options
    // allow them.
    const std::vector<std::string> lines =
        RenderReceiptToWidth(markup, options_.boldEscapes, options_.paperWidth);
    // Keeps the frame at least one column wide when the paper width is zero.
    const size_t width = std::max<size_t>(options_.paperWidth, 1);
    // The paper, framed, below its name.
    const std::string margin = "    ";
    // Cuts the blanks that pad the label for alignment, since the receipt stands below its name
    // and not beside it.
    out_ << label.substr(0, label.find_last_not_of(' ') + 1) << "\n";
    out_ << margin << "+" << std::string(width, '-') << "+\n";
    for (const std::string& l : lines) out_ << margin << "|" << l << "|\n";
    out_ << margin << "+" << std::string(width, '-') << "+\n";
  }

  const OutputOptions& options_;
  std::ostream& out_;
  const Command* command_ = nullptr;
  const CommandUsage* usage_ = nullptr;
  std::string order_;
  std::vector<std::string> notes_;
};

// While a call blocks on the switch: on a terminal a line on stderr that
// says what the call waits for and counts the seconds, rewritten in place
// and cleared at the end; elsewhere one plain line.
class WaitNotice {
 public:
  // Prints at once and returns, so the blocking call can follow directly. The object has to live
  // exactly as long as the call: its destructor stops the count and clears the line.
  WaitNotice(const OutputOptions& options, const std::string& what)
      : what_(what), terminal_(options.progressOnTerminal) {
    if (!options.progress) return;
    if (!terminal_) {
      std::cerr << "kestra-pos: " << what_ << " ...\n" << std::flush;
      return;
    }
    // Runs before the thread exists, so this first use of shown_ needs no lock.
    Show(0);
    try {
      ticker_ = std::thread([this] { Tick(); });
    } catch (const std::exception&) {
      // No thread to spare: the call runs all the same, without a count.
    }
  }
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;
  ~WaitNotice() {
    // No thread means no progress output, the plain-line form, or a thread that could not be
    // started; there is then no counter to stop.
    if (!ticker_.joinable()) return;
    {
      // The flag is set under the mutex so that the ticker cannot miss it between testing done_
      // and going to sleep. Joining afterwards makes it certain that no further count is printed
      // over the cleared line.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    ticker_.join();
    // Blanks over the line: a Windows console may not know erase escapes.
    std::cerr << "\r" << std::string(shown_, ' ') << "\r" << std::flush;
  }

 private:
  void Tick() {
    // Each wake-up is reckoned from this fixed start, so the time spent printing does not add up
    // and the count keeps pace with the clock.
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (int seconds = 1;; ++seconds) {
      // The wait releases the mutex while it sleeps, which lets the destructor set done_. It
      // returns true only when done_ is set; a timeout means another second has passed.
      if (wake_.wait_until(lock, start + std::chrono::seconds(seconds),
                           [this] { return done_; }))
        return;
      Show(seconds);
    }
  }

  void Show(int seconds) {
    // Kept within 79 columns: a wrapped line cannot be rewritten in place.
    const std::string count = ": " + std::to_string(seconds) + " s";
    // The description is shortened, never the count. With ": 5 s" taking 5 columns, 74 remain for
    // the text; at 10 seconds it is 73.
    const std::string line = what_.substr(0, kColumns - count.size()) + count;
    std::cerr << "\r" << line
              << std::string(shown_ > line.size() ? shown_ - line.size() : 0,
                             ' ')
              << std::flush;
    // Holds the widest line so far, so the destructor blanks out everything that was ever on the
    // line.
    shown_ = std::max(shown_, line.size());
  }

  static constexpr size_t kColumns = 79;
  std::string what_;
  bool terminal_;
  size_t shown_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread ticker_;
};

// The communicator's own error text: the switch never answered.
bool NoAnswerText(const std::string& response, std::string* message) {
  const std::string open = "<error><message>", close = "</message></error>";
  // Any other response returns false with *message untouched, so callers can use this as a test
  // and a parser at once.
  if (response.compare(0, open.size(), open) != 0) return false;
  std::string inner = response.substr(open.size());
  // The closing tags are optional: "<error><message> timed out</message></error>" and the same
  // text without its ending both give "timed out".
  if (inner.size() >= close.size() &&
      inner.compare(inner.size() - close.size(), close.size(), close) == 0)
    inner.resize(inner.size() - close.size());
  const size_t first = inner.find_first_not_of(' ');
  *message = first == std::string::npos ? std::string() : inner.substr(first);
  return true;
}

// ---------------------------------------------------------------------------
// Ctrl-C while a call waits

// What to say when the person presses Ctrl-C during a call: made before the
// call, so that the handler only writes it and ends the program.
std::atomic<const char*> interruptLine{nullptr};

// Runs as a signal handler, so it only writes text prepared beforehand. _Exit ends the process
// without running destructors or exit handlers while the module call is still in progress; 130 is
// the shell convention of 128 plus SIGINT's number 2.
extern "C" void OnInterrupt(int) {
  const char* line = interruptLine.load();
  if (line) std::fputs(line, stderr);
  std::fflush(stderr);
  std::_Exit(130);
}

// Installs the handler for one call and removes the text after it.
class InterruptNotice {
 public:
  explicit InterruptNotice(std::string line) : line_(std::move(line)) {
    // The text is stored before the handler is installed, so a Ctrl-C right after installation
    // already finds its line. line_ owns the characters that the global pointer refers to.
    interruptLine.store(line_.c_str());
    previous_ = std::signal(SIGINT, OnInterrupt);
  }
  InterruptNotice(const InterruptNotice&) = delete;
  InterruptNotice& operator=(const InterruptNotice&) = delete;
  ~InterruptNotice() {
    // The pointer is cleared while line_ still exists, so the handler cannot be left with freed
    // text. If installing the handler had failed, the default action is restored.
    interruptLine.store(nullptr);
    std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
  }

 private:
  std::string line_;
  void (*previous_)(int) = SIG_DFL;
};

// Gives notes a phrase that fits either way: the full file name when a log folder is known, a
// general wording when it is not.
std::string LogNamed(const ModuleFolders& folders) {
  const std::string file = TodaysLogFile(folders.log);
  return file.empty() ? std::string("the module's daily log")
                      : "the log " + file;
}

// Reads the folder directly and calls no export, so it works without any init when a folder is
// given.
void PrintPending(const std::string& folder, std::ostream& out) {
  std::vector<PendingOrder> orders;
  std::string error;
  if (folder.empty()) {
    out << "pending: no recovery folder known: give it (pending FOLDER) or "
           "run init-ex first\n";
    return;
  }
  if (!ListPendingOrders(folder, &orders, &error)) {
    out << "pending: " << error << "\n";
    return;
  }
  out << "recovery folder " << folder << ": " << orders.size()
      << " order(s) with a recovery file\n";
  for (const PendingOrder& p : orders) {
    // Whole minutes decide whether an order is marked stale, and the remainder is shown as
    // seconds: 125 seconds print as 2 min 5 s.
    const long long minutes = p.ageSeconds / 60;
    out << "  order " << p.order << (p.shortened ? "... (shortened)" : "")
        << "  age " << minutes << " min " << p.ageSeconds % 60 << " s"
        << "  turns stale at " << p.staleAt
        << (minutes >= kRecoveryFileMaxAgeMinutes ? " (stale now)" : "")
        << "\n    transaction "
        << (p.transactionId.empty() ? std::string("?") : p.transactionId)
        << "  file " << p.file << "\n";
  }
  if (!orders.empty())
    out << "  each is an attempt whose outcome was not final: retry the same "
           "order to learn it; clear a file only after the bank confirms "
           "nothing of its transaction stands (the integrator's guide says "
           "how)\n";
}

// ---------------------------------------------------------------------------
// Script files

bool ReadScript(const std::string& file, std::vector<Command>* commands,
                std::string* error) {
  // Every line is checked while it is read, so an error names the file and line. *commands may
  // already hold the earlier lines when this fails, so a caller must not run the list after false.
  std::string content;
  if (!platform::ReadWholeFile(file, &content)) {
    *error = "cannot read the script " + file;
    return false;
  }
  std::istringstream in(content);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the number matches what an editor shows.
    ++number;
    // getline splits at "\n" only, so a script with Windows line ends would otherwise carry a "\r"
    // into its last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string origin = file + ", line " + std::to_string(number);
    std::vector<std::string> words;
    std::string splitError;
    if (!SplitScriptLine(line, &words, &splitError)) {
      *error = origin + ": " + splitError;
      return false;
    }
    if (words.empty()) continue;
    // Refusing nested scripts also rules out a script that runs itself without end.
    if (words[0] == "script") {
      *error = origin + ": a script cannot run another script";
      return false;
    }
    Command c{words[0], {words.begin() + 1, words.end()}, origin};
    if (!CheckCommand(c, error)) return false;
    commands->push_back(c);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string DefaultModulePath() {
  // The path separator doubles as the test for Windows, which decides the library's file name.
  const char sep = platform::PathDelimiter();
  const bool windows = sep == '\\';
  const std::string file =
      windows ? "MavonKestraSwitch.dll" : "libMavonKestraSwitch.so";
  const std::string self = platform::HostProgramPath();
  const size_t cut = self.rfind(sep);
  // Keeps the closing separator so that the file name can be appended directly; it is empty when
  // the program path has no folder.
  const std::string folder =
      cut == std::string::npos ? std::string() : self.substr(0, cut + 1);
  // On Windows the path beside the program is returned without looking for the file; elsewhere
  // further places are tried.
  if (windows || platform::FileExists(folder + file)) return folder + file;
  // build/X/bin/kestra-pos beside build/X/libMavonKestraSwitch.so
  const std::string inner = folder.empty() ? folder : folder.substr(0, cut);
  // Going up one level: for /b/x/bin/kestra-pos the folder is /b/x/bin/, inner is /b/x/bin and
  // parent becomes /b/x/.
  const size_t up = inner.rfind(sep);
  const std::string parent =
      up == std::string::npos ? std::string() : inner.substr(0, up + 1);
  if (platform::FileExists(parent + file)) return parent + file;
  // An installed tree: PREFIX/bin/kestra-pos and PREFIX/lib/.
  const std::string installed = parent + "lib" + sep + file;
  if (platform::FileExists(installed)) return installed;
  // With no library found anywhere, the path beside the program is still returned, so the caller
  // always has a definite name to load or report.
  return folder + file;
}

bool SplitScriptLine(const std::string& line, std::vector<std::string>* words,
                     std::string* error) {
  words->clear();
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    // A '#' starts a comment only where a word would begin; inside a word, as in A#1, it is an
    // ordinary character.
    if (i >= n || line[i] == '#') break;
    std::string word;
    while (i < n && !blank(line[i])) {
      const char q = line[i];
      // Quoted and plain pieces that touch form one word: ab"c d"e gives abc de. One kind of quote
      // may stand inside the other.
      if (q != '"' && q != '\'') {
        word += line[i++];
        continue;
      }
      // Quoted text is taken as it stands: a Windows folder keeps its
      // closing backslash.
      const size_t close = line.find(q, i + 1);
      if (close == std::string::npos) {
        *error = std::string("unclosed ") + q;
        return false;
      }
      word.append(line, i + 1, close - i - 1);
      i = close + 1;
    }
    // Reached for an empty pair of quotes as well, which is how a script passes an empty argument.
    words->push_back(word);
  }
  return true;
}

bool CheckCommand(const Command& c, std::string* error) {
  // Script commands carry their file and line as origin; those from the command line have none and
  // get no prefix.
  const std::string where = c.origin.empty() ? "" : c.origin + ": ";
  const CommandUsage* u = FindUsage(c.name);
  if (!u) {
    *error = where + "unknown command '" + c.name + "'";
    return false;
  }
  // Parsed here only to find errors; the result is thrown away and RunCommands parses the same
  // words again.
  if (u->purchaseOptions) {
    PurchaseWords p;
    std::string why;
    if (!ParsePurchase(c, &p, &why)) {
      *error = where + c.name + ": " + why + " (usage: " + c.name + " " +
               u->words + ")";
      return false;
    }
    return true;
  }
  // Passing this check is what entitles RunCommands to index the arguments directly.
  if (c.args.size() < u->minArgs || c.args.size() > u->maxArgs) {
    *error = where + c.name + " takes " +
             (u->minArgs == 0 && u->maxArgs == 0 ? std::string("no arguments")
                                                 : std::string(u->words)) +
             ", not " + std::to_string(c.args.size()) + " word(s)";
    return false;
  }
  // The module would read no settings from it and say nothing.
  if (c.name == "init-ini" && !platform::FileExists(c.args[0])) {
    *error = where + "init-ini: no such file " + c.args[0];
    return false;
  }
  return true;
}

bool CollectCommands(const std::vector<std::string>& words,
                     std::vector<Command>* commands, std::string* error) {
  // Starts with one group so that words before the first "--" have a place to go. "a -- b" makes
  // two groups, and "a --" makes two of which the second is empty.
  std::vector<std::vector<std::string>> groups(1);
  for (const std::string& w : words) {
    if (w == "--")
      groups.emplace_back();
    else
      groups.back().push_back(w);
  }
  // Counts groups from 1 and a script as one of them, so the number in the message matches the
  // position on the command line.
  int index = 0;
  for (const std::vector<std::string>& g : groups) {
    ++index;
    if (g.empty()) {
      // An empty group is an error only when a "--" was given. With no words at all it is passed
      // over, and the check for an empty list below reports it.
      if (groups.size() > 1) {
        *error = "command " + std::to_string(index) + " is empty";
        return false;
      }
      continue;
    }
    if (g[0] == "script") {
      if (g.size() != 2) {
        *error = "script takes FILE";
        return false;
      }
      // The script's commands are appended at this point, so they run between the commands written
      // before and after it.
      if (!ReadScript(g[1], commands, error)) return false;
      continue;
    }
    Command c{g[0], {g.begin() + 1, g.end()}, ""};
    if (!CheckCommand(c, error)) return false;
    commands->push_back(c);
  }
  // Also reached when the only thing given is a script of blank lines and comments.
  if (commands->empty()) {
    *error = "no command to run";
    return false;
  }
  return true;
}

// Expects commands that passed CheckCommand: the usage lookup is dereferenced and the arguments
// are indexed without further tests. A declined or refused call does not stop the commands after
// it.
void RunCommands(const ModuleExports& m, const std::vector<Command>& commands,
                 const OutputOptions& options, std::ostream& out) {
  Printer printer(options, out);
  // Carried from command to command, because later notes and the recovery file check depend on the
  // folders of an earlier init-ex.
  ModuleFolders folders;
  for (const Command& c : commands) {
    const CommandUsage& u = *FindUsage(c.name);
    // Handled apart from the rest since it has no export, no buffers and no result for the
    // Printer.
    if (c.name == "pending") {
      if (!options.json)
        out << "> pending" << (c.args.empty() ? "" : " ")
            << (c.args.empty() ? "" : ShownWord(c.args[0])) << "\n";
      PrintPending(c.args.empty() ? folders.recovery : c.args[0], out);
      out.flush();
      continue;
    }
    printer.Start(c, u);
    std::vector<Buffer> buffers;
    const auto& a = c.args;
    if (c.name == "init") {
      // The module is being set up without folders known here, so those of an earlier init-ex must
      // not be used for later advice.
      folders = ModuleFolders{};
      m.InitKestraSetup(a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(),
                        a[4].c_str(), a[5].c_str());
      printer.Finish(nullptr, 0, buffers);
    } else if (c.name == "init-ex") {
      folders = ModuleFolders{a[6], a[7]};
      m.InitKestraSetupEx(a[0].c_str(), a[1].c_str(), a[2].c_str(),
                          a[3].c_str(), a[4].c_str(), a[5].c_str(),
                          a[6].c_str(), a[7].c_str());
      printer.Finish(nullptr, 0, buffers);
    } else if (c.name == "init-ini") {
      folders = ModuleFolders{};
      m.InitKestraSetupINI(a[0].c_str());
      printer.Finish(nullptr, 0, buffers);
    } else if (c.name == "translate") {
      m.AddTranslation(a[0].c_str(), a[1].c_str());
      printer.Finish(nullptr, 0, buffers);
    } else if (c.name == "clear-translations") {
      m.ClearTranslations();
      printer.Finish(nullptr, 0, buffers);
    } else if (c.name == "deinit") {
      m.DeInit();
      printer.Finish(nullptr, 0, buffers);
    } else if (c.name == "option") {
      const int r = m.SetKestraOption(a[0].c_str(), a[1].c_str());
      printer.Finish(r == 1 ? "taken" : "refused (the module log says why)", r,
                     buffers);
    } else if (c.name == "discover") {
      buffers.emplace_back("MerchantText", KESTRA_MERCHANT_TEXT_SIZE);
      buffers.emplace_back("DeviceListText", KESTRA_DEVICE_LIST_TEXT_SIZE);
      int r = 0;
      {
        WaitNotice wait(options,
                        "discover: waiting for the switch's terminal and PED "
                        "lists");
        r = m.GetKestraSetup(buffers[0].data(), buffers[1].data());
      }
      if (r == 1 && !buffers[1].Written())
        printer.Note(
            "no PED came back: the switch did not answer, or it lists none "
            "(" +
            LogNamed(folders) + " says which)");
      printer.Finish(r == 1 ? "ran to its end" : "an answer could not be read",
                     r, buffers);
    } else if (c.name == "read-card") {
      buffers.emplace_back("Track1", KESTRA_TRACK_SIZE);
      buffers.emplace_back("Track2", KESTRA_TRACK_SIZE);
      buffers.emplace_back("Track3", KESTRA_TRACK_SIZE);
      {
        WaitNotice wait(options,
                        "read-card: waiting for a card to be swiped at the "
                        "PED");
        m.ReadCardDetails(buffers[0].data(), buffers[1].data(),
                          buffers[2].data());
      }
      if (buffers[0].Text().empty() && buffers[1].Text().empty() &&
          buffers[2].Text().empty())
        printer.Note(
            "no track came back: the switch did not answer, no card was "
            "swiped, or the PED read none (" +
            LogNamed(folders) + " says which)");
      // Card data stays off the screen unless asked for a test card.
      bool masked = false;
      for (Buffer& b : buffers) {
        const std::string track = b.Text();
        // Tracks that are absent need no masking and must not trigger the note about it.
        if (track.empty()) continue;
        if (options.showTracks && IsTestCardTrack(track)) continue;
        // Replaces the text before Finish runs, so both the plain and the JSON output show the
        // masked form. Only a test card combined with showTracks gets past this.
        b.ShowAs(MaskedTrack(track));
        masked = true;
      }
      if (masked)
        printer.Note(options.showTracks
                         ? "tracks masked: not a test card"
                         : "tracks masked (first six and last four digits "
                           "of the card number)");
      printer.Finish(nullptr, 0, buffers);
    } else if (c.name == "query") {
      // Never charges: a kept file is settled by its stored enquiry, else
      // the module answers from its records of the order.
      AddPurchaseOutputs(buffers);
      int r = 0;
      {
        WaitNotice wait(options, "query " + ShownWord(a[0]) +
                                     ": asking what became of the order");
        r = m.QueryPurchase("TILL-1", a[0].c_str(), buffers[0].data(),
                            buffers[1].data(), buffers[2].data(),
                            buffers[3].data(), buffers[4].data(),
                            buffers[5].data(), buffers[6].data(),
                            buffers[7].data(), buffers[8].data());
      }
      printer.Finish(r == 1 ? "paid" : "not known to be paid", r, buffers);
    } else {  // purchase, refund
      PurchaseWords p;
      std::string ignored;
      // The error is ignored because CheckCommand has already accepted these very words.
      ParsePurchase(c, &p, &ignored);
      double amount = p.amount;
      // fabs makes the amount negative however its sign was written; the export is DoPurchase in
      // both cases, and only the sign tells a refund from a purchase.
      if (c.name == "refund") amount = -std::fabs(amount);
      double other = 0;
      ParseAmount(Option(p, "--amount-other", "0"), &other);
      // Decided by whether the option was given, not by its value, so the printed order is marked
      // as fresh only when the harness made it.
      const bool freshOrder = p.options.count("--order") == 0;
      const std::string order = Option(p, "--order", FreshOrderNumber());
      const std::string till = Option(p, "--till", "TILL-1");
      const std::string tran = Option(p, "--tran", "");
      const std::string op = Option(p, "--operator", "1");
      const std::string opName = Option(p, "--operator-name", "Operator");
      const std::string sup = Option(p, "--supervisor", "");
      const std::string supName = Option(p, "--supervisor-name", "");
      const std::string shift = Option(p, "--shift", "1");
      AddPurchaseOutputs(buffers);
      // Shown before the call so that the number needed for a retry is already on the screen if
      // the call is cut short.
      printer.Order(order, freshOrder);
      int r = 0;
      {
        // The message is put together in full before the call because the handler can only write
        // it. Declared ahead of the wait notice, it is destroyed after it, so Ctrl-C stays covered
        // while the progress line is being cleared.
        InterruptNotice interrupted(
            "\nkestra-pos: interrupted during " + c.name + " " + p.amountText +
            " (order " + order +
            "): the module may have posted it and the card may be charged; "
            "the order's recovery file stays, so retry the same order (" +
            c.name + " " + p.amountText + " --order " + ShownWord(order) +
            ") within 30 minutes to learn the outcome; never under a new "
            "order number" +
            (folders.recovery.empty()
                 ? std::string()
                 : " (kestra-pos pending " + ShownWord(folders.recovery) +
                       " lists it)") +
            "\n");
        WaitNotice wait(options, c.name + " " + p.amountText + " (order " +
                                     order +
                                     "): waiting for the switch and the "
                                     "card holder");
        r = m.DoPurchase(
            shift.c_str(), till.c_str(), tran.c_str(), op.c_str(),
            opName.c_str(), order.c_str(), sup.c_str(), supName.c_str(), amount,
            other, buffers[0].data(), buffers[1].data(), buffers[2].data(),
            buffers[3].data(), buffers[4].data(), buffers[5].data(),
            buffers[6].data(), buffers[7].data(), buffers[8].data());
      }
      const std::string result = buffers[0].Text();
      std::string response = buffers[1].Text();
      // Nothing reached the switch: the module's sentence, then the error.
      const std::string unreached =
          "The switch was not reached and nothing was charged; a retry "
          "starts a new transaction: ";
      // rfind with position 0 is a plain prefix test. When it matches, the prefix is cut off
      // before NoAnswerText looks for the error tags, which it accepts only at the very start.
      const bool notReached =
          result == "ERROR" && response.rfind(unreached, 0) == 0;
      std::string why;
      if (result == "ERROR" &&
          NoAnswerText(
              notReached ? response.substr(unreached.size()) : response, &why))
        printer.Note(std::string(notReached ? "the switch was not reached"
                                            : "the switch did not answer") +
                     (why.empty() ? std::string() : ": " + why));
      PurchaseOutcome outcome;
      outcome.command = c.name;
      outcome.amountText = p.amountText;
      // The sign is dropped, as the advice works with a positive amount and learns from command
      // whether it was a refund.
      outcome.amountAsked = std::fabs(p.amount);
      // Quoted like a command word, so that an order with blanks reads as one word in the advice.
      outcome.order = ShownWord(order);
      outcome.result = result;
      outcome.response = buffers[1].Text();
      outcome.approvedAmount = buffers[6].Text();
      outcome.logFile = TodaysLogFile(folders.log);
      // Without a known folder, folderKnown stays false and fileKept says nothing about the file.
      if (!folders.recovery.empty()) {
        // Whether the module left the order's recovery file, and its age.
        std::string folder = folders.recovery;
        const char sep = platform::PathDelimiter();
        if (folder.back() != sep) folder += sep;
        // The name has to come out the same as the module's own, so it is built by the shared
        // function from the trimmed order and the limits of this folder. Changing these inputs
        // would make a kept file look as if it were gone.
        const std::string file =
            folder + RecoveryFileBaseName(text::Trim(order),
                                          platform::MaxFileNameLength(folder),
                                          platform::FileNamesIgnoreCase());
        platform::LocalTime written{};
        outcome.folderKnown = true;
        // One call answers two questions: success means the file exists, and written then holds
        // the time from which its stale time is worked out.
        outcome.fileKept = platform::FileLastWriteTime(file, &written);
        if (outcome.fileKept) outcome.staleAt = RecoveryFileStaleTime(written);
      }
      for (const std::string& note : PurchaseAdvice(outcome))
        printer.Note(note);
      printer.Finish(r == 1 ? "approved" : "not approved", r, buffers);
    }
  }
}

// The command list comes from kUsages, so an entry added there appears in the help by itself; the
// script line and the option and result texts are written by hand and need changing separately.
std::string Usage() {
  std::string u =
      "usage: kestra-pos [--module PATH] [--json] [--raw] [--width N] "
      "[--show-tracks]\n"
      "                  COMMAND [ARGS] [-- COMMAND [ARGS]]...\n"
      "       kestra-pos --version | --help\n"
      "\n"
      "Loads the payment module (default: the one beside this program) and "
      "calls its\nexports, one command after the other, in one process, as "
      "a POS program would.\n"
      "\ncommands:\n";
  for (const auto& x : kUsages) {
    std::string line = "  ";
    line += x.name;
    if (*x.words) {
      line += ' ';
      line += x.words;
    }
    // The export names start at column 40. A command line too long for that, such as the one for
    // init-ex, gets a single blank instead.
    line.resize(std::max<size_t>(line.size() + 1, 40), ' ');
    u += line + x.exportName + "\n";
  }
  u += "  script FILE                           one command per line; # "
       "comments,\n"
       "                                        \"quotes\" or 'quotes' for "
       "blanks "
       "or empty words\n"
       "  (pending lists the orders with a recovery file in FOLDER, default "
       "the\n  RECOVERYFOLDER of the last init-ex: age and when each turns "
       "stale)\n"
       "\npurchase and refund options (refund makes AMOUNT negative):\n"
       "  --order N  --till T  --tran ID  --operator ID  --operator-name N\n"
       "  --supervisor ID  --supervisor-name N  --shift S  --amount-other X\n"
       "  defaults: order a fresh number per call (POSyyyymmddhhmmssmmm), "
       "till TILL-1,\n  tran empty (the module makes one from the clock), "
       "operator 1 \"Operator\",\n  shift 1, no supervisor, amount-other 0\n"
       "\noutput:\n"
       "  --json         one JSON object per call; a buffer the call did not "
       "write is null\n"
       "  --raw          receipts as their printer mark-up\n"
       "  --width N      paper width of printed receipts (default 38); longer "
       "lines wrap\n"
       "  --show-tracks  a test card's tracks whole (default: masked, first "
       "six and last\n                 four digits of the card number; other "
       "cards always masked)\n"
       "  --version      the harness's version and the module's\n"
       "  (harness options may stand anywhere on the command line; bold "
       "receipt text\n  only on a terminal that shows it, never in a file or "
       "under wine)\n"
       "\nwhat each result means, and what the harness then advises:\n"
       "  APPROVED   charged (or refunded): complete the sale, keep STAN and "
       "RRN;\n             a warning when the amount approved is not the "
       "amount asked\n"
       "  DECLINED   nothing charged: another card or tender, with a new "
       "order number\n"
       "  REVERSED   the earlier attempt was reversed: nothing stands\n"
       "  PENDING    the switch has not finished: ask again with the same "
       "order\n"
       "  ERROR      with the order's recovery file kept: the outcome is "
       "unknown, retry\n"
       "             the same order before the time shown (30 minutes after "
       "the file);\n"
       "             with the file gone: refused or never sent, nothing "
       "charged: fix\n"
       "             what ResponseText says and start again\n"
       "  Ctrl-C during a call ends the harness with a line that says what "
       "it means for\n  the order (exit status 130).\n"
       "\nexamples:\n"
       "  kestra-pos init-ex 127.0.0.1 8080 M000123 T0001 PED0001 SN80000001 "
       "logs/ backup/ \\\n"
       "      -- discover -- read-card -- purchase 12.50 --order A-1\n"
       "  kestra-pos init-ex ... -- purchase 51.09 --order A-2 -- purchase "
       "51.09 --order A-2\n"
       "      (a lost answer, then the retry that learns the outcome)\n"
       "  kestra-pos --json script tour.txt\n"
       "  kestra-pos pending backup/\n"
       "\nwhile a call waits on the switch, stderr says what it waits for "
       "(counting\nthe seconds on a terminal).\n"
       "\nexit status: 0 when every command ran (a decline is a result, not "
       "a failure),\n2 on a usage error (nothing is run: also an init-ini "
       "FILE that is not there),\n3 when the module cannot be loaded, 130 "
       "after Ctrl-C.\n";
  return u;
}

// Returns the text with its surrounding quotes, always as valid JSON characters, even when the
// module's bytes are not proper UTF-8.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    // Taken as unsigned, because a plain char may be negative for bytes from 0x80 and would then
    // pass the test for control characters.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char hex[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A whole UTF-8 sequence passes; a lone byte is a Latin-1 letter.
      size_t len = (c & 0xE0) == 0xC0   ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 0;
      bool valid = len > 0 && i + len <= n;
      for (size_t k = 1; valid && k < len; ++k)
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(text, i, len);
        // The loop's own increment takes the last step, so a sequence of 3 bytes moves on by 2
        // here.
        i += len - 1;
      } else {
        std::snprintf(hex, sizeof hex, "\\u%04x", c);
        out += hex;
      }
    }
  }
  return out + "\"";
}

}  // namespace kestrapos
