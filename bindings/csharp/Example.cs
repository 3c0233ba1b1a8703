// Prints the module's version, reads a card and pays through the module
// (12.50 unless AMOUNT is given).
//   mono Example.exe HOST PORT LOG_FOLDER RECOVERY_FOLDER ORDER_NUMBER [AMOUNT]
// Exits 0 when the purchase is approved.
using System;
using Mavon.KestraSwitch;

static class Example
{
    static int Main(string[] args)
    {
        if (args.Length != 5 && args.Length != 6) {
            Console.WriteLine("usage: Example HOST PORT LOG_FOLDER " +
                              "RECOVERY_FOLDER ORDER [AMOUNT]");
            return 2;
        }
        double amount = args.Length == 6
            ? double.Parse(args[5], System.Globalization.CultureInfo.InvariantCulture)
            : 12.50;
        Console.WriteLine("Module=" + KestraSwitch.Version());
        NativeMethods.InitKestraSetupEx(args[0], args[1], "M000123", "T0001",
                                        "PED0001", "SN80000001", args[2],
                                        args[3]);
        // Options last until DeInit. E110 is the simulator's code for "no
        // such transaction": a real switch's comes from the bank.
        if (!NativeMethods.SetKestraOption("UnknownTransactionFaults", "E110")) {
            Console.WriteLine("option refused (see the module log)");
            return 3;
        }
        Tracks tracks = KestraSwitch.ReadCard();
        // Card data never goes to a screen or a log whole.
        Console.WriteLine("Track2=" + KestraSwitch.MaskTrack(tracks.Track2));
        // TillID travels as the switch's sourceId, which it requires.
        PurchaseResult result = KestraSwitch.Purchase("1", "1", "", "7",
            "Operator", args[4], "", "", amount, 0.0);
        Console.WriteLine("Result={0} ResultText={1} ApprovedAmount={2} RRN={3}",
                          result.Approved ? 1 : 0, result.ResultText,
                          result.ApprovedAmount, result.Rrn);
        NativeMethods.DeInit();
        bool ok = result.Approved && result.ResultText == "APPROVED" &&
                  tracks.Track2.Length > 0;
        return ok ? 0 : 1;
    }
}
