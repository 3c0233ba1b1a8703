{ Prints the module's version, reads a card and pays through the module
  (12.50 unless AMOUNT is given).
    KestraExample HOST PORT LOG_FOLDER RECOVERY_FOLDER ORDER_NUMBER [AMOUNT]
  Exits 0 when the purchase is approved. }
program KestraExample;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$IFDEF MSWINDOWS}{$APPTYPE CONSOLE}{$ENDIF}

uses
  SysUtils, MavonKestraSwitch;

var
  Track1, Track2, Track3: array[0..KestraTrackSize - 1] of AnsiChar;
  ResultText: array[0..KestraResultTextSize - 1] of AnsiChar;
  ResponseText: array[0..KestraResponseTextSize - 1] of AnsiChar;
  Stan: array[0..KestraStanSize - 1] of AnsiChar;
  Rrn: array[0..KestraRrnSize - 1] of AnsiChar;
  MerchantReceipt: array[0..KestraMerchantReceiptSize - 1] of AnsiChar;
  CustomerReceipt: array[0..KestraCustomerReceiptSize - 1] of AnsiChar;
  ApprovedAmount: array[0..KestraApprovedAmountSize - 1] of AnsiChar;
  ApprovedAmountOther: array[0..KestraApprovedAmountOtherSize - 1] of AnsiChar;
  ResultFields: array[0..KestraResultFieldsSize - 1] of AnsiChar;
  Host, Port, LogFolder, RecoveryFolder, Order: AnsiString;
  Approved: ByteBool;
  Amount: Double;
  Invariant: TFormatSettings;
begin
  if (ParamCount <> 5) and (ParamCount <> 6) then
  begin
    WriteLn('usage: KestraExample HOST PORT LOG_FOLDER RECOVERY_FOLDER ORDER [AMOUNT]');
    Halt(2);
  end;
  Amount := 12.50;
  if ParamCount = 6 then
  begin
    Invariant := FormatSettings;
    Invariant.DecimalSeparator := '.';
    Amount := StrToFloat(ParamStr(6), Invariant);
  end;
  Host := AnsiString(ParamStr(1));
  Port := AnsiString(ParamStr(2));
  LogFolder := AnsiString(ParamStr(3));
  RecoveryFolder := AnsiString(ParamStr(4));
  Order := AnsiString(ParamStr(5));
  WriteLn('Module=', KestraVersion);
  InitKestraSetupEx(PAnsiChar(Host), PAnsiChar(Port), 'M000123', 'T0001',
    'PED0001', 'SN80000001', PAnsiChar(LogFolder), PAnsiChar(RecoveryFolder));
  { Options last until DeInit. E110 is the simulator's code for "no such
    transaction": a real switch's comes from the bank. }
  if not SetKestraOption('UnknownTransactionFaults', 'E110') then
  begin
    WriteLn('option refused (see the module log)');
    Halt(3);
  end;
  ReadCardDetails(Track1, Track2, Track3);
  { Card data never goes to a screen or a log whole. }
  WriteLn('Track2=', KestraMaskTrack(AnsiString(PAnsiChar(@Track2[0]))));
  { TillID travels as the switch's sourceId, which it requires. }
  Approved := DoPurchase('1', '1', '', '7', 'Operator', PAnsiChar(Order), '',
    '', Amount, 0.0, ResultText, ResponseText, Stan, Rrn, MerchantReceipt,
    CustomerReceipt, ApprovedAmount, ApprovedAmountOther, ResultFields);
  if Approved then Write('Result=1') else Write('Result=0');
  WriteLn(' ResultText=',
    PAnsiChar(@ResultText[0]), ' ApprovedAmount=',
    PAnsiChar(@ApprovedAmount[0]), ' RRN=', PAnsiChar(@Rrn[0]));
  DeInit;
  if Approved and (StrComp(PAnsiChar(@ResultText[0]), 'APPROVED') = 0) and
    (Track2[0] <> #0) then
    Halt(0)
  else
    Halt(1);
end.
