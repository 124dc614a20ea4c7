// The three printer commands over an in-memory spooler, resolver and ports.
#include <gtest/gtest.h>

#include "shell/printer/printer_service.h"
#include "tests/printer/command_outcome.h"
#include "tests/printer/fake_printer_env.h"
#include "tests/support/call_sync.h"

namespace vendoria::printer {
namespace {

using testing::FakePrinterEnv;
using testing::Outcome;

// Each input is checked with a well-formed address and with one lacking a colon. The answer is the
// ticket error both times, which proves the data is decoded before the address is parsed.
TEST(PrinterWriteTest, DecodesTheTicketStrictlyBeforeTheAddress) {
  // Only standard, unbroken base64 is accepted: no white space, NUL or non-ASCII bytes, padding
  // only at the very end, and zero unused bits in the last symbol.
  const std::string bad_data[] = {
      "QQ",        // length not a multiple of 4
      "QQ==\n",    // line break
      "QUJD\nREVG",
      " QQ==",
      "-_8=",      // URL-safe alphabet
      "ab_c",
      "A===",      // one symbol cannot end a group
      "====",
      "QQ=A",      // "=" before a symbol
      "QQ==QUJD",  // padding before the last group
      "QR==",      // unused bits not zero
      "QUJ=QUJD",
      std::string("QUI=\0", 5),
      "QUJD\xc3\xa9",
  };
  for (const std::string& data : bad_data) {
    // A fresh environment per input, holding printer "P", so a job would have been possible; the
    // empty job list shows that none was made.
    FakePrinterEnv env;
    env.printers = {"P"};
    for (const char* address : {"system:P", "no colon at all"}) {
      EXPECT_EQ(Outcome(PrinterWriteWith(env, address, data)), "err Ticket illisible.") << data;
    }
    EXPECT_TRUE(env.jobs.empty());
  }
}

TEST(PrinterWriteTest, HandsTheDecodedBytesToTheSpoolerUnchanged) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
      {"G0BIZWxsbwo=", "\x1b@Hello\n"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
  };
  for (const auto& [data, bytes] : cases) {
    FakePrinterEnv env;
    // The name after the first colon is trimmed and its own ":" is kept, giving "Caisse:1". The
    // printer list is empty, yet the write still spools.
    EXPECT_EQ(Outcome(PrinterWriteWith(env, "system: Caisse:1 ", data)), "ok null") << data;
    ASSERT_EQ(env.jobs.size(), 1u);
    EXPECT_EQ(env.jobs[0].printer, "Caisse:1");
    EXPECT_EQ(env.jobs[0].bytes, bytes) << data;
  }
}

// Each spooler outcome other than kDone maps to its own text quoting the printer name, with its
// accents unchanged.
TEST(PrinterWriteTest, NamesThePrinterInEachSpoolerFailure) {
  const std::pair<SpoolJobOutcome, std::string> cases[] = {
      {SpoolJobOutcome::kNoPrinter, "err L\u2019imprimante \u00ab Caisse \u00e9t\u00e9 \u00bb est introuvable."},
      {SpoolJobOutcome::kRefused,
       "err L\u2019imprimante \u00ab Caisse \u00e9t\u00e9 \u00bb refuse le travail d\u2019impression."},
      {SpoolJobOutcome::kIncomplete, "err Impression incompl\u00e8te sur \u00ab Caisse \u00e9t\u00e9 \u00bb."},
  };
  for (const auto& [outcome, text] : cases) {
    FakePrinterEnv env;
    env.job_outcome = outcome;
    EXPECT_EQ(Outcome(PrinterWriteWith(env, "system:Caisse \u00e9t\u00e9", "QUJD")), text);
  }
}

TEST(PrinterWriteTest, AddressFaultsComeAfterTheTicket) {
  FakePrinterEnv env;
  // Both tickets decode ("QUJD" and the empty one), so the address fault is what surfaces.
  EXPECT_EQ(Outcome(PrinterWriteWith(env, "COM3", "QUJD")), "err Adresse d\u2019imprimante invalide : COM3");
  EXPECT_EQ(Outcome(PrinterWriteWith(env, "tcp:[]:1", "")), "err Indiquez l\u2019adresse IP de l\u2019imprimante.");
  EXPECT_TRUE(env.jobs.empty());
  // No host lookup is made when the bracketed host is empty.
  EXPECT_TRUE(env.lookups.empty());
}

// A check needs the trimmed name to equal a listed name exactly: case differs for "epson tm-t20",
// and "Caisse" is only a prefix of "Caisse 1".
TEST(PrinterCheckTest, FindsASpoolerPrinterByItsExactName) {
  FakePrinterEnv env;
  env.printers = {"Caisse 1", "EPSON TM-T20", "Ticket:A"};
  const std::pair<const char*, const char*> cases[] = {
      {"system:EPSON TM-T20", "ok null"},
      {"system: Ticket:A", "ok null"},
      {"system:epson tm-t20", "err L\u2019imprimante \u00ab epson tm-t20 \u00bb n\u2019est plus install\u00e9e."},
      {"system:Caisse", "err L\u2019imprimante \u00ab Caisse \u00bb n\u2019est plus install\u00e9e."},
      {"system:usb:", "err L\u2019imprimante \u00ab usb: \u00bb n\u2019est plus install\u00e9e."},
  };
  for (const auto& [address, outcome] : cases) EXPECT_EQ(Outcome(PrinterCheckWith(env, address)), outcome) << address;
  EXPECT_TRUE(env.jobs.empty());  // a check never makes a job

  FakePrinterEnv empty;
  EXPECT_EQ(Outcome(PrinterCheckWith(empty, "system:Caisse 1")),
            "err L\u2019imprimante \u00ab Caisse 1 \u00bb n\u2019est plus install\u00e9e.");
}

TEST(PrinterListTest, SpoolerPrintersFirstThenPortsInTheirOrder) {
  FakePrinterEnv env;
  // An empty spooler with no ports answers an empty JSON array, not an error.
  EXPECT_EQ(Outcome(PrinterListWith(env)), "ok []");

  // Quotes in names are escaped in the JSON while accented letters pass unescaped. The repeated
  // port entry is listed twice, so no duplicates are removed.
  env.printers = {"Zebra \"Q\"", "Caisse \u00e9t\u00e9"};
  env.ports = {{"Imprimante Bluetooth (/dev/rfcomm0)", "serial:/dev/rfcomm0", "bluetooth"},
               {"Port /dev/ttyS0", "serial:/dev/ttyS0", "serial"},
               {"Port /dev/ttyS0", "serial:/dev/ttyS0", "serial"}};
  EXPECT_EQ(Outcome(PrinterListWith(env)),
            "ok ["
            "{\"name\":\"Zebra \\\"Q\\\"\",\"address\":\"system:Zebra \\\"Q\\\"\",\"kind\":\"system\"},"
            "{\"name\":\"Caisse \u00e9t\u00e9\",\"address\":\"system:Caisse \u00e9t\u00e9\",\"kind\":\"system\"},"
            "{\"name\":\"Imprimante Bluetooth (/dev/rfcomm0)\",\"address\":\"serial:/dev/rfcomm0\","
            "\"kind\":\"bluetooth\"},"
            "{\"name\":\"Port /dev/ttyS0\",\"address\":\"serial:/dev/ttyS0\",\"kind\":\"serial\"},"
            "{\"name\":\"Port /dev/ttyS0\",\"address\":\"serial:/dev/ttyS0\",\"kind\":\"serial\"}]");
}

TEST(PrinterDispatchTest, CommandsAnswerThroughTheDispatch) {
  // Through the dispatch, the bad ticket "QQ" is reported before the invalid address "COM3". The
  // error text comes without the "err " prefix that Outcome adds.
  auto write = vendoria::testing::CallSync("printer_write", Payload(Json{{"address", "COM3"}, {"data", "QQ"}}), nullptr);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.text, "Ticket illisible.");
  EXPECT_EQ(write.count, 1);

  // An unknown kind is rejected by name alone: "usb:COM3" names "usb" in the answer.
  auto check = vendoria::testing::CallSync("printer_check", Payload(Json{{"address", "usb:COM3"}}), nullptr);
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.text, "Type d\u2019imprimante inconnu : usb");
}

}  // namespace
}  // namespace vendoria::printer
