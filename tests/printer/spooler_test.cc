/*
 * Checks how printer names are drawn from spooler records: NextPrinterName skips records whose
 * name is null or empty and moves the cursor past the one it returns, and CollectPrinterNames
 * gathers the usable names.
 */
#include "shell/printer/spooler.h"

#include <gtest/gtest.h>

namespace vendoria::printer {
namespace {

TEST(SpoolerRecordsTest, PassesOverRecordsWithoutAUsableName) {
  const std::vector<SpoolerRecord> records = {
      {nullptr, nullptr}, {"", nullptr},        {"Caisse", nullptr}, {"Caisse", "brouillon"},
      {"", nullptr},      {"Bad\xff" "name", nullptr}, {"\u00c9tiquettes", nullptr}, {nullptr, nullptr},
  };
  size_t index = 0;
  EXPECT_EQ(NextPrinterName(records, &index), "Caisse");
  EXPECT_EQ(index, 3u);  // the cursor stands after the record it returned
  // The second "Caisse" record is left out, and the invalid byte in "Bad\xff" comes back as
  // U+FFFD.
  EXPECT_EQ(CollectPrinterNames(records),
            (std::vector<std::string>{"Caisse", "Bad\ufffdname", "\u00c9tiquettes"}));
  // A cursor already at the end yields no name.
  index = records.size();
  EXPECT_EQ(NextPrinterName(records, &index), std::nullopt);
  EXPECT_TRUE(CollectPrinterNames({}).empty());
}

}  // namespace
}  // namespace vendoria::printer
