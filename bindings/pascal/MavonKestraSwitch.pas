{ MavonKestraSwitch for Delphi and Free Pascal: the twelve exports, imported
  by name. The same unit serves 32-bit and 64-bit Windows (x64 has one calling
  convention and ignores stdcall) and Linux. Texts are PAnsiChar (the ANSI code page); truth values are one
  byte (ByteBool); every result buffer must hold at least the size given by
  its constant below, since the module is never told its size.

  Calls block (a purchase up to 300 s while the card-holder pays): make them
  from a worker thread, one call at a time. }
unit MavonKestraSwitch;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  KestraLibrary = 'MavonKestraSwitch.dll';
{$ELSE}
  KestraLibrary = 'MavonKestraSwitch';  { libMavonKestraSwitch.so }
{$ENDIF}

  { Buffer sizes in bytes. }
  KestraMerchantTextSize = 50;
  KestraDeviceListTextSize = 1024;
  KestraTrackSize = 255;
  KestraResultTextSize = 20;
  KestraResponseTextSize = 255;
  KestraStanSize = 40;
  KestraRrnSize = 40;
  KestraMerchantReceiptSize = 2048;
  KestraCustomerReceiptSize = 2048;
  KestraApprovedAmountSize = 20;
  KestraApprovedAmountOtherSize = 20;
  KestraResultFieldsSize = 1024;

procedure InitKestraSetup(Host, Port, MerchantId, TerminalId, DeviceId,
  DeviceSerial: PAnsiChar); stdcall;
procedure InitKestraSetupEx(Host, Port, MerchantId, TerminalId, DeviceId,
  DeviceSerial, LogFolder, RecoveryFolder: PAnsiChar); stdcall;
procedure InitKestraSetupINI(IniFileName: PAnsiChar); stdcall;
procedure DeInit; stdcall;
procedure AddTranslation(Name, Translation: PAnsiChar); stdcall;
procedure ClearTranslations; stdcall;
{ MerchantText KestraMerchantTextSize, DeviceListText
  KestraDeviceListTextSize. }
function GetKestraSetup(MerchantText, DeviceListText: PAnsiChar): ByteBool;
  stdcall;
{ Each track KestraTrackSize. }
procedure ReadCardDetails(Track1, Track2, Track3: PAnsiChar); stdcall;
{ Amount negative for a refund; AmountOther goes into no message. Buffers in
  the order of the Kestra...Size constants from ResultText to ResultFields.
  True only for an approval. }
function DoPurchase(ShiftID, TillID, TranID, OperatorID, OperatorName,
  OrderNumber, SupervisorID, SupervisorName: PAnsiChar; Amount,
  AmountOther: Double; ResultText, ResponseText, STAN, RRN, MerchantReceipt,
  CustomerReceipt, ApprovedAmount, ApprovedAmountOther,
  ResultFields: PAnsiChar): ByteBool; stdcall;
{ A named option beyond the address and identities (UnknownTransactionFaults,
  TlsCaFile, SettledRecordDays); lasts until DeInit. True when taken, False
  for an unknown name or a bad value (the module log says which). }
function SetKestraOption(Name, Value: PAnsiChar): ByteBool; stdcall;
{ The module's build identity ('1.2.0', or '1.2.0-dev+g<commit>'): static
  text of the module, never freed. }
function KestraVersion: PAnsiChar; stdcall;

{ A card track as it may be shown or logged: the card number's first six and
  last four digits, every other character as '*'. The start sentinel and
  format code (';', '%B') stay; a card number shorter than 13 digits is
  masked whole. }
function KestraMaskTrack(const Track: AnsiString): AnsiString;

implementation

function KestraMaskTrack(const Track: AnsiString): AnsiString;
var
  First, Last, I: Integer;
begin
  Result := Track;
  First := 1;
  while (First <= 2) and (First <= Length(Track)) and
    not (Track[First] in ['0'..'9']) do
    Inc(First);
  Last := First;
  while (Last <= Length(Track)) and (Track[Last] in ['0'..'9']) do
    Inc(Last);
  if Last = First then
    First := 1;
  { Track[First..Last - 1] is the card number. }
  for I := First to Length(Track) do
    if (I >= Last) or (Last - First < 13) or
      ((I - First >= 6) and (Last - I > 4)) then
      Result[I] := '*';
end;

procedure InitKestraSetup; external KestraLibrary name 'InitKestraSetup';
procedure InitKestraSetupEx; external KestraLibrary name 'InitKestraSetupEx';
procedure InitKestraSetupINI; external KestraLibrary name 'InitKestraSetupINI';
procedure DeInit; external KestraLibrary name 'DeInit';
procedure AddTranslation; external KestraLibrary name 'AddTranslation';
procedure ClearTranslations; external KestraLibrary name 'ClearTranslations';
function GetKestraSetup; external KestraLibrary name 'GetKestraSetup';
procedure ReadCardDetails; external KestraLibrary name 'ReadCardDetails';
function DoPurchase; external KestraLibrary name 'DoPurchase';
function SetKestraOption; external KestraLibrary name 'SetKestraOption';
function KestraVersion; external KestraLibrary name 'KestraVersion';

end.
