/*
 * Parses printer addresses by splitting at the first ":" into kind and rest and trimming the rest.
 * Serial and TCP rests are handed to their own parsers, and number fields go through
 * ParseUnsignedNumber with their type's maximum.
 */
#include "shell/printer/printer_address.h"

#include <limits>

#include "shell/common/text.h"

namespace vendoria::printer {
namespace {

std::string InvalidAddressText(std::string_view address) {
  return "Adresse d\u2019imprimante invalide : " + std::string(address);
}

Result<PrinterTarget> ParseSerial(std::string_view rest) {
  // The last "@" splits, so "COM3@115200" gives port "COM3" at 115200; an empty port before "@" is
  // kept.
  size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return PrinterTarget(SerialTarget{std::string(rest), kDefaultBaud});
  std::string_view baud_text = rest.substr(at + 1);
  auto baud = ParseUnsignedNumber(baud_text, std::numeric_limits<uint32_t>::max());
  if (!baud) return Result<PrinterTarget>::Error("Vitesse invalide : " + std::string(baud_text));
  return PrinterTarget(SerialTarget{std::string(rest.substr(0, at)), static_cast<uint32_t>(*baud)});
}

Result<PrinterTarget> ParseTcp(std::string_view rest) {
  std::string_view host = rest;
  uint16_t port = kDefaultTcpPort;
  size_t colon = rest.rfind(':');
  bool split = false;
  if (colon != std::string_view::npos) {
    // rest is never empty here. Example: "[::1]:9100" splits at the colon after "]" into host
    // "::1" and port 9100, while "[::1]" has no such colon and keeps the default port.
    if (rest.front() == '[') {
      split = colon > 0 && rest[colon - 1] == ']';
      if (!split) host = TrimBrackets(rest);
    } else {
      // A second ":" before the last one makes an IPv6 literal without
      // brackets, which cannot carry a port.
      split = rest.substr(0, colon).find(':') == std::string_view::npos;
    }
  }
  if (split) {
    std::string_view port_text = rest.substr(colon + 1);
    auto value = ParseUnsignedNumber(port_text, std::numeric_limits<uint16_t>::max());
    if (!value) return Result<PrinterTarget>::Error("Port invalide : " + std::string(port_text));
    // Example: "printer.local:9100" yields host "printer.local"; brackets around the host part are
    // stripped here.
    host = TrimBrackets(rest.substr(0, colon));
    port = static_cast<uint16_t>(*value);
  }
  // Reached by a rest made only of brackets, such as "[]".
  if (host.empty()) return Result<PrinterTarget>::Error("Indiquez l\u2019adresse IP de l\u2019imprimante.");
  return PrinterTarget(TcpTarget{std::string(host), port});
}

}  // namespace

std::optional<uint64_t> ParseUnsignedNumber(std::string_view text, uint64_t max) {
  // A lone "+" leaves an empty text and so fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;  // also keeps long texts from overflowing
  }
  return value;
}

std::string_view TrimBrackets(std::string_view host) {
  auto bracket = [](char c) { return c == '[' || c == ']'; };
  while (!host.empty() && bracket(host.front())) host.remove_prefix(1);
  while (!host.empty() && bracket(host.back())) host.remove_suffix(1);
  return host;
}

Result<PrinterTarget> ParsePrinterAddress(std::string_view address) {
  // The first colon splits, so "tcp:host:9100" has kind "tcp" and rest "host:9100".
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return Result<PrinterTarget>::Error(InvalidAddressText(address));
  std::string_view kind = address.substr(0, colon);
  // Only the rest is trimmed, so "serial: COM1" parses, but " serial:COM1" is an unknown kind.
  std::string_view rest = TrimUnicodeWhitespace(address.substr(colon + 1));
  if (rest.empty()) return Result<PrinterTarget>::Error(InvalidAddressText(address));
  // The spooler name is taken as written after trimming, with inner spaces kept.
  if (kind == "system") return PrinterTarget(SystemTarget{std::string(rest)});
  if (kind == "serial") return ParseSerial(rest);
  if (kind == "tcp") return ParseTcp(rest);
  return Result<PrinterTarget>::Error("Type d\u2019imprimante inconnu : " + std::string(kind));
}

}  // namespace vendoria::printer
