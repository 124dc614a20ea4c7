/*
 * Checks the printer address parser by rendering each result as one comparable text, then compares
 * it with the expected text for every accepted form and every rejection. It also checks two
 * helpers from the same header: bracket trimming and the bounded unsigned-number parser. Inputs
 * are given in whole, with their odd spacing, brackets and signs.
 */
#include "shell/printer/printer_address.h"

#include <gtest/gtest.h>

#include <limits>

namespace vendoria::printer {
namespace {

// "system|NAME", "serial|PORT|BAUD", "tcp|HOST|PORT" or "error|MESSAGE".
std::string Describe(const Result<PrinterTarget>& result) {
  // The error is read before value(), so value() is only touched on success. The message follows
  // "error|" verbatim, so an empty message leaves just "error|".
  if (!result.ok()) return "error|" + result.error();
  const PrinterTarget& t = result.value();
  // std::get_if yields null for any other alternative, so at most one branch returns.
  if (auto* s = std::get_if<SystemTarget>(&t)) return "system|" + s->name;
  if (auto* s = std::get_if<SerialTarget>(&t)) return "serial|" + s->port + "|" + std::to_string(s->baud);
  // std::get throws std::bad_variant_access unless the target is a TcpTarget, so a new target kind
  // needs its own branch above.
  const auto& tcp = std::get<TcpTarget>(t);
  return "tcp|" + tcp.host + "|" + std::to_string(tcp.port);
}

// One input address and the Describe text it must produce.
struct AddressCase {
  std::string address;
  std::string expected;
};

TEST(PrinterAddressTest, ParsesEachForm) {
  // The TCP cases show the split: the host and port are separated at the last ":" only when the
  // host holds no other ":" or is bracketed. Brackets are then trimmed from both ends, so "]a[:80"
  // gives host "a" and port 80. "fe80::1:9100" stays one host with the default port.
  const AddressCase cases[] = {
      {"system:Caisse 1", "system|Caisse 1"},
      {"system:  Ticket:A  ", "system|Ticket:A"},
      {"system:Epson@bureau", "system|Epson@bureau"},
      // The rest is trimmed of every Unicode White_Space character.
      {"system:\u00a0\u3000\t Caisse\u2029\u0085", "system|Caisse"},
      {"system:\u200bCaisse", "system|\u200bCaisse"},  // U+200B is no white space
      {"serial:COM3", "serial|COM3|9600"},
      {"serial:COM3@19200", "serial|COM3|19200"},
      {"serial:COM3@+9600", "serial|COM3|9600"},
      {"serial:COM3@0", "serial|COM3|0"},
      {"serial:COM3@4294967295", "serial|COM3|4294967295"},
      {"serial:COM3@000115200", "serial|COM3|115200"},
      {"serial:a@b@19200", "serial|a@b|19200"},
      {"serial:@9600", "serial||9600"},
      {"serial:/dev/ttyUSB0@115200", "serial|/dev/ttyUSB0|115200"},
      {"serial:COM3 @9600", "serial|COM3 |9600"},  // the port is not trimmed again
      {"tcp:192.168.1.50", "tcp|192.168.1.50|9100"},
      {"tcp:  imprimante.local:9101 ", "tcp|imprimante.local|9101"},
      {"tcp:192.168.1.50:09100", "tcp|192.168.1.50|9100"},
      {"tcp:192.168.1.50:+0", "tcp|192.168.1.50|0"},
      {"tcp:printer:65535", "tcp|printer|65535"},
      {"tcp:fe80::1", "tcp|fe80::1|9100"},
      {"tcp:fe80::1:9100", "tcp|fe80::1:9100|9100"},
      {"tcp:[fe80::1]:9101", "tcp|fe80::1|9101"},
      {"tcp:[::1]", "tcp|::1|9100"},
      {"tcp:[[::1]]", "tcp|::1|9100"},
      {"tcp:[::1]x", "tcp|::1]x|9100"},  // no port after the bracket: a host alone
      {"tcp:[printer]:80", "tcp|printer|80"},
      {"tcp:]a[:80", "tcp|a|80"},
      {"tcp:[printer]", "tcp|[printer]|9100"},  // without any ":", the rest stays whole
      {"tcp:[]", "tcp|[]|9100"},
  };
  // Streaming the address names the failing input, since every case shares one EXPECT.
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(ParsePrinterAddress(c.address)), c.expected) << c.address;
  }
}

TEST(PrinterAddressTest, RejectsWithTheFirstFaultingStep) {
  // Each of these three prefixes is followed by the offending text. An empty address therefore
  // yields the prefix alone.
  const std::string invalid = "error|Adresse d\u2019imprimante invalide : ";
  const std::string unknown = "error|Type d\u2019imprimante inconnu : ";
  const std::string no_host = "error|Indiquez l\u2019adresse IP de l\u2019imprimante.";
  // The order is emptiness of the whole rest, then the kind (case-sensitive, untrimmed), then the
  // baud or port number, then the host. "tcp::x" fails on its port although its host is empty too.
  const AddressCase cases[] = {
      {"COM3", invalid + "COM3"},
      {"", invalid},
      {"system:", invalid + "system:"},
      {"system:   ", invalid + "system:   "},
      {"foo:", invalid + "foo:"},  // judged empty before its kind
      {"tcp:\u00a0", invalid + "tcp:\u00a0"},
      {"usb:COM3", unknown + "usb"},
      {"Serial:COM3", unknown + "Serial"},
      {"TCP:printer", unknown + "TCP"},
      {" tcp:printer", unknown + " tcp"},
      {":x", unknown},
      {"serial:COM3@", "error|Vitesse invalide : "},
      {"serial:COM3@9600 bauds", "error|Vitesse invalide : 9600 bauds"},
      {"serial:COM3@4294967296", "error|Vitesse invalide : 4294967296"},
      {"serial:COM3@-1", "error|Vitesse invalide : -1"},
      {"serial:COM3@+", "error|Vitesse invalide : +"},
      {"serial:COM3@++1", "error|Vitesse invalide : ++1"},
      {"serial:COM3@99999999999999999999999", "error|Vitesse invalide : 99999999999999999999999"},
      {"serial:COM3@\uff11", "error|Vitesse invalide : \uff11"},  // a full-width digit
      {"tcp:192.168.1.50:", "error|Port invalide : "},
      {"tcp:192.168.1.50:70000", "error|Port invalide : 70000"},
      {"tcp:192.168.1.50:65536", "error|Port invalide : 65536"},
      {"tcp:192.168.1.50: 9100", "error|Port invalide :  9100"},
      {"tcp:[::1]:", "error|Port invalide : "},
      {"tcp::x", "error|Port invalide : x"},  // the port is judged before the host
      {"tcp::9100", no_host},
      {"tcp:[]:9100", no_host},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(ParsePrinterAddress(c.address)), c.expected) << c.address;
  }
}

// Any run of '[' and ']' is stripped from both ends, inner ones stay: "[]][" is made of brackets
// only and becomes "".
TEST(PrinterAddressTest, TrimBracketsOnlyAtTheEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"[[::1]]", "::1"}, {"]a[", "a"}, {"a[b]c", "a[b]c"}, {"[]][", ""}, {"", ""}, {"host", "host"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimBrackets(in), out) << in;
}

// The second argument is the largest value accepted. 65535 passes for a 16-bit field and 65536
// fails.
TEST(PrinterAddressTest, NumbersFitTheirField) {
  const uint64_t u16 = std::numeric_limits<uint16_t>::max();
  EXPECT_EQ(ParseUnsignedNumber("65535", u16), 65535u);
  // A single leading '+' and any number of leading zeros are accepted.
  EXPECT_EQ(ParseUnsignedNumber("+00065535", u16), 65535u);
  EXPECT_EQ(ParseUnsignedNumber("0", u16), 0u);
  // Every input here holds something other than one optional '+' and decimal digits, or overflows
  // by one.
  for (const char* bad : {"65536", "", "+", "-0", " 1", "1 ", "0x10", "1e3", "+-1"}) {
    EXPECT_FALSE(ParseUnsignedNumber(bad, u16).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vendoria::printer
