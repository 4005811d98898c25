/*
 * Checks small conversions by literal example: numbers to and from hex, BCD and length fields, the
 * frame checksum, serial port names, and text between UTF-8 and GB2312. The functions are called
 * directly with no shared state, so the tests can run in any order. Many rows sit at an edge,
 * where a value wraps, is cut short or comes back unchanged.
 */
#include <gtest/gtest.h>

#include "link/codec.h"
#include "link/gb2312.h"
#include "link/serial_port.h"

namespace rt8100 {
namespace {

TEST(Codec, FieldCodecs) {
  EXPECT_EQ(HexByte(10), "0A");
  EXPECT_EQ(HexByte(255), "FF");
  // Only the low eight bits are kept: 300 - 256 = 44, which is 2C.
  EXPECT_EQ(HexByte(300), "2C");
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexPairToByte('F', 'F'), 255);
  EXPECT_EQ(HexPairToByte('0', '9'), 9);
  EXPECT_EQ(HexPairToByte('A', '1'), 0xA1);
  EXPECT_EQ(ByteToBcd(59), 0x59);
  EXPECT_EQ(ByteToBcd(0), 0x00);
  EXPECT_EQ(ByteToBcd(99), 0x99);
  EXPECT_EQ(DigitPairValue("59"), 59);
  EXPECT_EQ(DigitPairValue("B"), 11);
  // The first digit counts tens even when the second is a hex letter: 1 * 10 + 10 = 20.
  EXPECT_EQ(DigitPairValue("1A"), 20);
  EXPECT_EQ(DigitPairValue("123"), 12);
}

TEST(Codec, LengthField) {
  const struct {
    int lenid;
    const char* text;
  } cases[] = {{0, "0000"}, {6, "A006"}, {16, "F010"}, {31, "001F"}, {256, "F100"}, {4095, "3FFF"}};
  // The leading digit brings the sum of all four to a multiple of 16: 6 gets A (10 + 6), 4095 gets
  // 3 (3 + 45 = 48).
  for (const auto& c : cases) EXPECT_EQ(LengthField(c.lenid), c.text) << c.lenid;
}

TEST(Codec, Checksum) {
  // The ASCII codes add up to 963 (0x3C3), whose 16-bit two's complement is 0xFC3D.
  EXPECT_EQ(FrameChecksum("1001804AA006F2E000"), 0xFC3D);
  EXPECT_EQ(FrameChecksum("10018000F0102024061405103000"), 0xFA83);
  EXPECT_EQ(FrameChecksum(""), 0);
}

TEST(PortNames, WindowsLongNameRule) {
  EXPECT_EQ(WindowsDeviceName("COM12", PortPlatform::kWindowsNt), "\\\\?\\COM12");
  EXPECT_EQ(WindowsDeviceName("COM3", PortPlatform::kWindowsNt), "COM3");
  EXPECT_EQ(WindowsDeviceName("\\\\.\\COM12", PortPlatform::kWindowsNt), "\\\\.\\COM12");
  EXPECT_EQ(WindowsDeviceName("COM12", PortPlatform::kPosix), "COM12");
}

TEST(PortNames, LocalDevicePath) {
  EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
  EXPECT_EQ(SerialDevicePath("com12"), "/dev/ttyS11");
  EXPECT_EQ(SerialDevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
  // COM numbers start at 1 and ttyS numbers at 0, so COM0 has no counterpart and is returned as
  // given.
  EXPECT_EQ(SerialDevicePath("COM0"), "COM0");
  EXPECT_EQ(SerialDevicePath("COMX"), "COMX");
}

TEST(Gb2312, WidthsCountBytes) {
  EXPECT_EQ(Gb2312Width("abc"), 3u);
  EXPECT_EQ(Gb2312Width("读取时间"), 8u);
  EXPECT_EQ(Utf8ToGb2312("门"), std::string("\xC3\xC5"));
  EXPECT_EQ(Gb2312ToUtf8("\xC3\xC5").value(), "门");
  EXPECT_EQ(PadToGb2312Width("门a", 5), "门a  ");
  EXPECT_EQ(PadToGb2312Width("门门", 3), "门 ");  // never cuts inside a character
}

// Text from the controller: only a byte that makes no character becomes "?".
TEST(Gb2312, ABrokenByteCostsThatByteOnly) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"A\xD5\xC5\xC8\xFD\xB7\xE1\xC0", "A张三丰?"},  // half a character at the end
      {"\xC3\xC5\x80\xC3\xC5", "门?门"},              // a stray byte between
      {"\xC3\xC5", "门"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(Gb2312ToUtf8Lenient(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace rt8100
