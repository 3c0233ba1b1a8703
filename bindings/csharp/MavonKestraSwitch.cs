// MavonKestraSwitch for .NET and Mono: the twelve exports declared for
// P/Invoke, and a thin class that supplies buffers of the documented sizes
// and turns them into strings. Every rule stays in the module.
//
// Calls block (a purchase up to 300 s while the card-holder pays): make them
// from a worker thread, one call at a time. A process loads the DLL of its
// own bitness: an x86 process the 32-bit DLL, an x64 one the 64-bit DLL
// (an AnyCPU program runs as x64 on 64-bit Windows). The declarations are
// the same for both: x64 has one calling convention and ignores StdCall.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Mavon.KestraSwitch
{
    // Buffer sizes in bytes, as the header's KESTRA_*_SIZE macros.
    public static class BufferSizes
    {
        public const int MerchantText = 50;
        public const int DeviceListText = 1024;
        public const int Track = 255;
        public const int ResultText = 20;
        public const int ResponseText = 255;
        public const int Stan = 40;
        public const int Rrn = 40;
        public const int MerchantReceipt = 2048;
        public const int CustomerReceipt = 2048;
        public const int ApprovedAmount = 20;
        public const int ApprovedAmountOther = 20;
        public const int ResultFields = 1024;
    }

    // The exports as the module declares them: stdcall, ANSI texts, one-byte
    // truth values. Result buffers are byte arrays of at least the sizes in
    // BufferSizes: the module is never told their size.
    public static class NativeMethods
    {
        // "MavonKestraSwitch.dll" on Windows, libMavonKestraSwitch.so on Linux.
        public const string Library = "MavonKestraSwitch";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern void InitKestraSetup(string host, string port,
            string merchantId, string terminalId, string deviceId,
            string deviceSerial);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern void InitKestraSetupEx(string host, string port,
            string merchantId, string terminalId, string deviceId,
            string deviceSerial, string logFolder, string recoveryFolder);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern void InitKestraSetupINI(string iniFileName);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   ExactSpelling = true)]
        public static extern void DeInit();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern void AddTranslation(string name,
                                                 string translation);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   ExactSpelling = true)]
        public static extern void ClearTranslations();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetKestraSetup([Out] byte[] merchantText,
                                                 [Out] byte[] deviceListText);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   ExactSpelling = true)]
        public static extern void ReadCardDetails([Out] byte[] track1,
            [Out] byte[] track2, [Out] byte[] track3);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Ansi, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool DoPurchase(string shiftId, string tillId,
            string tranId, string operatorId, string operatorName,
            string orderNumber, string supervisorId, string supervisorName,
            double amount, double amountOther, [Out] byte[] resultText,
            [Out] byte[] responseText, [Out] byte[] stan, [Out] byte[] rrn,
            [Out] byte[] merchantReceipt, [Out] byte[] customerReceipt,
            [Out] byte[] approvedAmount, [Out] byte[] approvedAmountOther,
            [Out] byte[] resultFields);

        // A named option beyond the address and identities; lasts until
        // DeInit. True when taken, false for an unknown name or a bad value
        // (the module log says which).
        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Ansi, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SetKestraOption(string name, string value);

        // Static text of the module: read with KestraSwitch.Version, never
        // freed (a string return would make the marshaller free it).
        [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                   ExactSpelling = true)]
        public static extern IntPtr KestraVersion();
    }

    public sealed class SetupInfo
    {
        public bool Ok;
        public string MerchantText;
        public string DeviceListText;
    }

    public sealed class Tracks
    {
        public string Track1, Track2, Track3;
    }

    public sealed class PurchaseResult
    {
        public bool Approved;
        public string ResultText, ResponseText, Stan, Rrn;
        public string MerchantReceipt, CustomerReceipt;
        public string ApprovedAmount, ApprovedAmountOther;
        // Nine lines joined by CR LF: RRN=, STAN=, UTI=, BATCH=, AUTH=, TSN=,
        // ENTRY=, PAN=, RESPONSECODE=.
        public string ResultFields;
    }

    // Buffers and strings around NativeMethods.
    public static class KestraSwitch
    {
        // A card track as it may be shown or logged: the card number's first
        // six and last four digits, every other character as '*'. The start
        // sentinel and format code (";", "%B") stay; a card number shorter
        // than 13 digits is masked whole.
        public static string MaskTrack(string track)
        {
            int start = 0;
            while (start < Math.Min(track.Length, 2) && !char.IsDigit(track[start]))
                start++;
            int end = start;
            while (end < track.Length && char.IsDigit(track[end]))
                end++;
            if (end == start)
                start = end = 0;
            var shown = new StringBuilder(track.Substring(0, start));
            int length = end - start;
            for (int i = start; i < end; i++)
                shown.Append(length >= 13 && (i - start < 6 || end - i <= 4)
                             ? track[i] : '*');
            shown.Append('*', track.Length - end);
            return shown.ToString();
        }

        // The ANSI code page on Windows .NET, UTF-8 on Mono under Linux: the
        // same encoding the marshaller uses for the string arguments.
        public static Encoding TextEncoding = Encoding.Default;

        static string Text(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return TextEncoding.GetString(buffer, 0,
                                          end < 0 ? buffer.Length : end);
        }

        // The module's build identity: "1.2.0", or "1.2.0-dev+g<commit>".
        public static string Version()
        {
            return Marshal.PtrToStringAnsi(NativeMethods.KestraVersion());
        }

        public static SetupInfo GetSetup()
        {
            var merchant = new byte[BufferSizes.MerchantText];
            var devices = new byte[BufferSizes.DeviceListText];
            bool ok = NativeMethods.GetKestraSetup(merchant, devices);
            return new SetupInfo { Ok = ok, MerchantText = Text(merchant),
                                   DeviceListText = Text(devices) };
        }

        public static Tracks ReadCard()
        {
            var t1 = new byte[BufferSizes.Track];
            var t2 = new byte[BufferSizes.Track];
            var t3 = new byte[BufferSizes.Track];
            NativeMethods.ReadCardDetails(t1, t2, t3);
            return new Tracks { Track1 = Text(t1), Track2 = Text(t2),
                                Track3 = Text(t3) };
        }

        // A negative amount is a refund; amountOther goes into no message.
        public static PurchaseResult Purchase(string shiftId, string tillId,
            string tranId, string operatorId, string operatorName,
            string orderNumber, string supervisorId, string supervisorName,
            double amount, double amountOther)
        {
            var resultText = new byte[BufferSizes.ResultText];
            var responseText = new byte[BufferSizes.ResponseText];
            var stan = new byte[BufferSizes.Stan];
            var rrn = new byte[BufferSizes.Rrn];
            var merchantReceipt = new byte[BufferSizes.MerchantReceipt];
            var customerReceipt = new byte[BufferSizes.CustomerReceipt];
            var approvedAmount = new byte[BufferSizes.ApprovedAmount];
            var approvedOther = new byte[BufferSizes.ApprovedAmountOther];
            var resultFields = new byte[BufferSizes.ResultFields];
            bool approved = NativeMethods.DoPurchase(shiftId, tillId, tranId,
                operatorId, operatorName, orderNumber, supervisorId,
                supervisorName, amount, amountOther, resultText, responseText,
                stan, rrn, merchantReceipt, customerReceipt, approvedAmount,
                approvedOther, resultFields);
            return new PurchaseResult {
                Approved = approved, ResultText = Text(resultText),
                ResponseText = Text(responseText), Stan = Text(stan),
                Rrn = Text(rrn), MerchantReceipt = Text(merchantReceipt),
                CustomerReceipt = Text(customerReceipt),
                ApprovedAmount = Text(approvedAmount),
                ApprovedAmountOther = Text(approvedOther),
                ResultFields = Text(resultFields) };
        }
    }
}
