// A stand-in POS program for end-to-end tests: loads the module from the
// path given first on its command line, finds every export by its plain
// name, and runs the commands that follow, in order:
//
//   init HOST PORT MERCHANT TERMINAL DEVICE SERIAL
//   init-ex HOST PORT MERCHANT TERMINAL DEVICE SERIAL LOGFOLDER RECOVERY
//   init-ini FILE
//   deinit
//   option NAME VALUE         SetKestraOption; prints option=1 or option=0
//   add-translation NAME TRANSLATION
//   clear-translations
//   get-setup                 prints merchant= and devices= lines
//   read-card                 prints track1= track2= track3= lines
//   purchase SHIFT TILL TRAN OPERATOR OPNAME ORDER SUPERVISOR SUPNAME AMOUNT
//            OTHER            prints result= and each buffer as name= lines
//   query TILL ORDER          QueryPurchase; prints as purchase does
//   log-lines FILE N TEXT     N lines "TEXT i" through the log writer (the
//                             module's own code, linked in directly)
//   attempt-ids FOLDER N      N transaction ids and N reversal ids from the
//                             folder's mark, as fast as they come (the
//                             module's own code): lines t=ID and r=ID
//   repeat N COMMAND ...      runs the next command N times
//   host-path                 prints the path of this program
//   mark TEXT                 prints mark=TEXT: a write of its own that a
//                             tracer sees just before or after a call
//
// Exit codes: 0 done, 2 bad command line, 3 module not loaded, 4 an export
// missing (named on stderr).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "include/MavonKestraSwitch.h"
#include "module/attempt_ids.h"
#include "platform/platform.h"
#include "tools/module_exports.h"
#include "transport/log_writer.h"

namespace {

void Print(const char* name, const char* value) {
  std::printf("%s=%s\n", name, value);
}

// The buffers of DoPurchase and QueryPurchase, printed one per line.
struct Outputs {
  std::vector<char> result = std::vector<char>(KESTRA_RESULT_TEXT_SIZE),
                    response = std::vector<char>(KESTRA_RESPONSE_TEXT_SIZE),
                    stan = std::vector<char>(KESTRA_STAN_SIZE),
                    rrn = std::vector<char>(KESTRA_RRN_SIZE),
                    merchant = std::vector<char>(KESTRA_MERCHANT_RECEIPT_SIZE),
                    customer = std::vector<char>(KESTRA_CUSTOMER_RECEIPT_SIZE),
                    approved = std::vector<char>(KESTRA_APPROVED_AMOUNT_SIZE),
                    approvedOther =
                        std::vector<char>(KESTRA_APPROVED_AMOUNT_OTHER_SIZE),
                    fields = std::vector<char>(KESTRA_RESULT_FIELDS_SIZE);

  void Print(KestraBool ok) const {
    ::Print("result", ok ? "1" : "0");
    ::Print("ResultText", result.data());
    ::Print("ResponseText", response.data());
    ::Print("STAN", stan.data());
    ::Print("RRN", rrn.data());
    ::Print("MerchantReceipt", merchant.data());
    ::Print("CustomerReceipt", customer.data());
    ::Print("ApprovedAmount", approved.data());
    ::Print("ApprovedAmountOther", approvedOther.data());
    ::Print("ResultFields", fields.data());
  }
};

class Runner {
 public:
  Runner(const ModuleExports& e, std::vector<std::string> args)
      : e_(e), args_(std::move(args)) {}

  // Runs every command; false on a bad command line.
  bool RunAll() {
    while (pos_ < args_.size())
      if (!RunOne()) return false;
    return true;
  }

 private:
  bool Has(size_t n) const { return pos_ + n <= args_.size(); }
  const char* Arg(size_t i) const { return args_[pos_ + i].c_str(); }

  bool RunOne() {
    const std::string command = args_[pos_++];
    if (command == "repeat") {
      if (!Has(2)) return Bad(command);
      const long n = std::strtol(Arg(0), nullptr, 10);
      if (n <= 0) return Bad(command);
      const size_t start = ++pos_;
      for (long i = 0; i < n; ++i) {
        pos_ = start;
        if (!RunOne()) return false;
      }
      return true;
    }
    if (command == "init") {
      if (!Has(6)) return Bad(command);
      e_.InitKestraSetup(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5));
      pos_ += 6;
    } else if (command == "init-ex") {
      if (!Has(8)) return Bad(command);
      e_.InitKestraSetupEx(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5),
                           Arg(6), Arg(7));
      pos_ += 8;
    } else if (command == "init-ini") {
      if (!Has(1)) return Bad(command);
      e_.InitKestraSetupINI(Arg(0));
      pos_ += 1;
    } else if (command == "deinit") {
      e_.DeInit();
    } else if (command == "option") {
      if (!Has(2)) return Bad(command);
      Print("option", e_.SetKestraOption(Arg(0), Arg(1)) ? "1" : "0");
      pos_ += 2;
    } else if (command == "add-translation") {
      if (!Has(2)) return Bad(command);
      e_.AddTranslation(Arg(0), Arg(1));
      pos_ += 2;
    } else if (command == "clear-translations") {
      e_.ClearTranslations();
    } else if (command == "get-setup") {
      std::vector<char> merchant(KESTRA_MERCHANT_TEXT_SIZE);
      std::vector<char> devices(KESTRA_DEVICE_LIST_TEXT_SIZE);
      KestraBool ok = e_.GetKestraSetup(merchant.data(), devices.data());
      Print("result", ok ? "1" : "0");
      Print("merchant", merchant.data());
      Print("devices", devices.data());
    } else if (command == "read-card") {
      std::vector<char> t1(KESTRA_TRACK_SIZE), t2(KESTRA_TRACK_SIZE),
          t3(KESTRA_TRACK_SIZE);
      e_.ReadCardDetails(t1.data(), t2.data(), t3.data());
      Print("track1", t1.data());
      Print("track2", t2.data());
      Print("track3", t3.data());
    } else if (command == "purchase") {
      if (!Has(10)) return Bad(command);
      Purchase();
      pos_ += 10;
    } else if (command == "query") {
      if (!Has(2)) return Bad(command);
      Query();
      pos_ += 2;
    } else if (command == "log-lines") {
      if (!Has(3)) return Bad(command);
      long n = std::strtol(Arg(1), nullptr, 10);
      for (long i = 0; i < n; ++i)
        WriteLogLine(Arg(0), std::string(Arg(2)) + " " + std::to_string(i));
      pos_ += 3;
    } else if (command == "attempt-ids") {
      if (!Has(2)) return Bad(command);
      AttemptIds(Arg(0), std::strtol(Arg(1), nullptr, 10));
      pos_ += 2;
    } else if (command == "host-path") {
      Print("host", platform::HostProgramPath().c_str());
    } else if (command == "mark") {
      if (!Has(1)) return Bad(command);
      Print("mark", Arg(0));
      pos_ += 1;
    } else {
      return Bad(command);
    }
    std::fflush(stdout);
    return true;
  }

  void Query() {
    Outputs o;
    KestraBool ok = e_.QueryPurchase(
        Arg(0), Arg(1), o.result.data(), o.response.data(), o.stan.data(),
        o.rrn.data(), o.merchant.data(), o.customer.data(), o.approved.data(),
        o.approvedOther.data(), o.fields.data());
    o.Print(ok);
  }

  void Purchase() {
    Outputs o;
    KestraBool ok = e_.DoPurchase(
        Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5), Arg(6), Arg(7),
        std::strtod(Arg(8), nullptr), std::strtod(Arg(9), nullptr),
        o.result.data(), o.response.data(), o.stan.data(), o.rrn.data(),
        o.merchant.data(), o.customer.data(), o.approved.data(),
        o.approvedOther.data(), o.fields.data());
    o.Print(ok);
  }

  static void AttemptIds(const std::string& folder, long n) {
    // Printed at the end: the output would slow the race down.
    std::string lines;
    for (long i = 0; i < n; ++i) {
      std::string problem;
      lines += "t=" + NextTransactionId(folder, &problem) + "\n";
      lines += "r=" + NextReversalId(folder) + "\n";
    }
    std::fputs(lines.c_str(), stdout);
  }

  bool Bad(const std::string& command) {
    std::fprintf(stderr, "bad command or missing arguments: %s\n",
                 command.c_str());
    return false;
  }

  const ModuleExports& e_;
  std::vector<std::string> args_;
  size_t pos_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE [COMMAND ARGS...]...\n", argv[0]);
    return 2;
  }
  ModuleExports e;
  std::string error;
  if (!e.Load(argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return e.library ? 4 : 3;
  }
  Runner runner(e, std::vector<std::string>(argv + 2, argv + argc));
  return runner.RunAll() ? 0 : 2;
}
