// Result codes of the exchange with their fixed messages. Every communication operation
// returns one of these; -1 means that no link is open.
#pragma once

#include <string>

namespace ctl {

enum ResultCode : int {
  rcNoLink = -1,
  rcOk = 0,
  rcNoAnswer = 1,
  rcNotAllData = 2,
  rcWriteError = 3,
  rcCancelled = 4,
  rcCrc = 5,
  rcBadDate = 6,
  rcPacketNo = 7,
  rcAddress = 8,
  rcLength = 9,
  rcStartByte = 10,
  rcEndByte = 11,
  rcChecksum = 12,
  rcAck = 13,
  rcNak = 14,
  rcDateConversion = 15,
  rcTimeConversion = 16,
  rcNoParam = 17,
  rcPortBusy = 18,
  rcNoDateParam = 19,
  rcCanInit = 20,
  rcCanCarrier = 21,
  rcCanPacketNo = 22,
  rcOtherController = 23,
  rcResetAnswer = 24,
  rcNoData = 25,
  rcAccessLevel = 26,
  rcUdpSendTimeout = 27,
  rcUdpRecvTimeout = 28,
  rcNotStopped = 29,
  rcNotRunning = 30,
  rcNoConnectionIp = 31,
  rcTcpConnect = 32,
  rcTcpSendTimeout = 33,
  rcTcpRecvTimeout = 34,
  rcTooMuchData = 35,
  rcRlmChannel = 36,
  rcExtNetNumber = 37,
  rcUnavailableCommand = 38,
  rcFt12Protocol = 39,
  rcIndexNotLocked = 40,
  rcIndexLockedByOther = 41,
  rcNotPositive = 42,
  rcMbusBusy = 43,
  rcSlaveCanInit = 44,
  rcDataError = 45,
  rcGroupReadTooMuch = 46,
  rcLongReadNoAnswer = 47,
  rcSetupMode = 48,
  rcNotSupported = 49,
  rcLessData = 50,
  rcModemNoCarrierLine = 51,
  rcNoCarrier = 52,
  rcModemError = 53,
  rcNoDialTone = 54,
  rcBusy = 55,
  rcNoAnswerModem = 56,
  rcPinRequired = 57,
  rcPinWrong = 58,
  rcNoGsmModem = 59,
  rcCanDirection = 60,
  rcLengthMismatch = 61,
  rcNotProtocol = 62,
  rcMbusOverload = 63,
};

// The fixed message of a code ("  OK", "  Нет ответа от модуля " ...), UTF-8.
std::string ResultText(int code);

// The three classes that the repeat rules use.
bool IsAnswerError(int code);        // 14, 17, 49, 61, 62
bool IsTransmissionError(int code);  // 5, 7, 8, 9, 10, 11, 12, 39
bool IsPacketNumberError(int code);  // 7, 22

}  // namespace ctl
