// Row names, printed numbers and table layouts read into published variants.
#include <gtest/gtest.h>

#include <algorithm>

#include "geometry/geometry.hpp"

namespace kinetrix::backend::geometry {
namespace {

// Each pair is a printed row label and the key `measurement_of` must return for it. "" means the
// row names no measurement that is kept, as with wheel size, fork travel and colour. Short forms
// matter: "HT" and "CS" are lengths, while "HTA" is the head tube angle.
TEST(RowNames, UsualWordingsAndAbbreviationsNameTheirMeasurement) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Reach (mm)", "reach"},
      {"A. Stack", "stack"},
      {"HTA", "headTubeAngle"},
      {"Head Tube Angle (°)", "headTubeAngle"},
      {"Head angle", "headTubeAngle"},
      {"Seat Tube Angle (effective)", "seatTubeAngleEffective"},
      {"Effective Seat Angle", "seatTubeAngleEffective"},
      {"STA eff.", "seatTubeAngleEffective"},
      {"Seat tube angle actual", "seatTubeAngleActual"},
      {"Seat tube angle (actual)", "seatTubeAngleActual"},
      {"Head tube (approx.)", "headTubeLength"},
      {"Actual seat angle", "seatTubeAngleActual"},
      {"Head tube length", "headTubeLength"},
      {"HT", "headTubeLength"},
      {"Seat tube length", "seatTubeLength"},
      {"Chainstay length", "chainstay"},
      {"CS", "chainstay"},
      {"Rear Centre", "rearCenter"},
      {"BB Drop", "bbDrop"},
      {"Bottom bracket height", "bbHeight"},
      {"Wheelbase", "wheelbase"},
      {"WB", "wheelbase"},
      {"Front center", "frontCenter"},
      {"Fork offset", "forkOffset"},
      {"Fork Rake", "forkOffset"},
      {"Axle to crown", "forkLength"},
      {"A2C", "forkLength"},
      {"Fork length", "forkLength"},
      {"Trail", "trail"},
      {"Effective top tube", "topTubeHorizontal"},
      {"Top tube (horizontal)", "topTubeHorizontal"},
      {"Standover height", "standover"},
      {"Wheel size", ""},
      {"Fork travel", ""},
      {"Colour", ""},
  };
  // The label is streamed after the check so a failure names the wording that was misread.
  for (const auto& [label, key] : cases) EXPECT_EQ(measurement_of(label), key) << label;
}

// Each case is a cell's text, the number it must give and the unit as a short code, "" when the
// text names none.
TEST(Numbers, DecimalCommasUnitsAndDualUnits) {
  struct Case {
    const char* text;
    double value;
    const char* unit;
  };
  // "64,5°" reads its comma as a decimal point, but "1,234 mm" must give 1234. For the dual-unit
  // "17.9\" / 455 mm" the millimetre figure is the one kept.
  for (const Case& c : std::vector<Case>{{"455", 455, ""},
                                         {"64,5°", 64.5, "deg"},
                                         {"64.5 °", 64.5, "deg"},
                                         {"45,5 cm", 45.5, "cm"},
                                         {"17.91\"", 17.91, "in"},
                                         {"1,234 mm", 1234, "mm"},
                                         {"17.9\" / 455 mm", 455, "mm"},
                                         {"-12", -12, ""}}) {
    const auto n = parse_number(c.text);
    // ASSERT in a loop ends the whole test, so `n` is never dereferenced after a failed parse.
    ASSERT_TRUE(n) << c.text;
    EXPECT_DOUBLE_EQ(n->value, c.value) << c.text;
    EXPECT_EQ(n->unit, c.unit) << c.text;
  }
  // Text with no number gives an empty result, not zero.
  EXPECT_FALSE(parse_number("n/a"));
}

// Builds a grid from cells and an optional caption. The third member is left value-initialised,
// unlike `picture` below, which assigns `reread`.
Grid grid(std::vector<std::vector<std::string>> cells, std::string context = "") {
  return Grid{std::move(cells), std::move(context), {}};
}

// The same two-size table with sizes as columns and as rows must read identically. The wheel row
// becomes `front_rim` "29" rather than a number, so only reach, stack and HTA land in `numbers`,
// three in all.
TEST(Tables, SizesAcrossOrDownReadTheSame) {
  const Grid across = grid({{"Size", "S", "M"},
                            {"Reach", "440", "465"},
                            {"Stack", "620", "629"},
                            {"HTA", "64.5°", "64.5°"},
                            {"Wheel size", "29\"", "29\""}});
  const Grid down = grid({{"Size", "Reach", "Stack", "HTA", "Wheel size"},
                          {"S", "440", "620", "64.5°", "29\""},
                          {"M", "465", "629", "64.5°", "29\""}});
  for (const Grid& g : {across, down}) {
    const auto p = read_tables({g});
    ASSERT_EQ(p.variants.size(), 1u);
    const auto& sizes = p.variants[0].sizes;
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].label, "M");
    EXPECT_EQ(sizes[1].front_rim, "29");
    ASSERT_EQ(sizes[1].numbers.size(), 3u);
    EXPECT_EQ(sizes[1].numbers[0].measurement, "reach");
    EXPECT_EQ(sizes[1].numbers[0].value, 465);
  }
}

TEST(Tables, UnitsComeFromLabelsCellsCaptionsOrTheirSize) {
  const auto inches = read_tables({grid({{"", "M"}, {"Reach", "18.31"}, {"Stack", "24.76"}, {"BB drop", "1.26"},
                                         {"Head angle", "64.5"}})});
  ASSERT_EQ(inches.variants.size(), 1u);
  const auto& n = inches.variants[0].sizes[0].numbers;
  EXPECT_NEAR(n[0].value, 18.31 * 25.4, 1e-9);
  EXPECT_NEAR(n[2].value, 1.26 * 25.4, 1e-9);  // a drop takes the unit of the other rows
  EXPECT_EQ(n[3].value, 64.5);
  // The caption "Geometry (cm)" supplies the unit. Index 2 is BB drop, so "3,2" is 3.2 cm, which
  // is 32 mm.
  const auto cm = read_tables({grid({{"", "M"}, {"Reach", "46,5"}, {"Stack", "62,9"}, {"BB drop", "3,2"}},
                                    "Geometry (cm)")});
  EXPECT_NEAR(cm.variants[0].sizes[0].numbers[2].value, 32, 1e-9);
}

// The first table has a header row whose repeated cells "Low" and "High" sit over the size
// columns. Each distinct cell becomes a variant labelled by it, and is recorded under "flipChip".
TEST(Tables, HeaderCellsOverSizesAndSettingRowsMakeVariants) {
  const auto merged = read_tables({grid({{"Size", "Low", "Low", "High", "High"},
                                         {"Size", "S", "M", "S", "M"},
                                         {"Reach", "440", "465", "445", "470"},
                                         {"Stack", "620", "629", "616", "625"},
                                         {"HTA", "64.5", "64.5", "65", "65"}})});
  ASSERT_EQ(merged.variants.size(), 2u);
  EXPECT_EQ(merged.variants[1].label, "High");
  EXPECT_EQ(merged.variants[1].setting["flipChip"], "High");
  EXPECT_EQ(merged.variants[1].sizes[0].numbers[0].value, 445);

  // Here a "Wheels" row splits the repeated S/M columns instead. For the "MX" group the test
  // expects a rear rim of "27.5", so the wheel value is not copied to both rims as it stands.
  const auto wheels = read_tables({grid({{"Size", "S", "M", "S", "M"},
                                         {"Wheels", "29", "29", "MX", "MX"},
                                         {"Reach", "440", "465", "440", "465"},
                                         {"Stack", "620", "629", "612", "621"},
                                         {"HTA", "64.5", "64.5", "64", "64"}})});
  ASSERT_EQ(wheels.variants.size(), 2u);
  EXPECT_EQ(wheels.variants[1].setting["wheels"], "MX");
  EXPECT_EQ(wheels.variants[1].sizes[0].rear_rim, "27.5");

  // Wheels that differ by size are one variant with mixed sizes.
  const auto by_size = read_tables({grid({{"Size", "XS", "S"},
                                          {"Wheels", "27.5", "29"},
                                          {"Reach", "415", "440"},
                                          {"Stack", "600", "620"},
                                          {"HTA", "64.5", "64.5"}})});
  ASSERT_EQ(by_size.variants.size(), 1u);
  EXPECT_EQ(by_size.variants[0].sizes[0].front_rim, "27.5");
}

// "44O" holds a letter, and "6290" is far from its neighbours 620 and 629. Each such cell is
// dropped from its size, leaving 2 of 3 numbers, and is counted once in `extraction_doubts`, 2 in
// all.
TEST(Tables, WhatCannotBeReadIsADoubtNotANumber) {
  const auto p = read_tables({grid({{"Size", "S", "M"}, {"Reach", "44O", "465"}, {"Stack", "620", "6290"},
                                    {"HTA", "64.5", "64.5"}})});
  ASSERT_EQ(p.variants.size(), 1u);
  EXPECT_EQ(p.variants[0].sizes[0].numbers.size(), 2u);
  EXPECT_EQ(p.variants[0].sizes[1].numbers.size(), 2u);
  EXPECT_EQ(p.extraction_doubts.size(), 2u);
  // A grid with no measurement row yields no variant at all, not an empty one.
  EXPECT_TRUE(read_tables({grid({{"Price", "Colour"}, {"2999", "Red"}})}).variants.empty());
}

// A picture's grid whose cells, read again on their own, give these texts.
Grid picture(std::vector<std::vector<std::string>> cells, std::map<std::pair<std::size_t, std::size_t>, std::string> again,
             std::vector<std::string>* asked = nullptr) {
  // The callback captures the map by move and the log by pointer, so `asked` must outlive any read
  // of the grid. Each request is logged as "row,column", with " label" appended when a label is
  // wanted.
  Grid g{std::move(cells), "", {}};
  g.reread = [again = std::move(again), asked](std::size_t row, std::size_t column, Grid::Want want) {
    if (asked) asked->push_back(std::to_string(row) + "," + std::to_string(column) + (want == Grid::Want::label ? " label" : ""));
    const auto it = again.find({row, column});
    // A cell absent from the map reads again as "", meaning the second reading found nothing
    // either.
    return it == again.end() ? std::string() : it->second;
  };
  return g;
}

// Each faulty cell takes one repair path. The blank size header (0,1) is reread as a label, giving
// "S". The blank reach (1,2) and the bare "cm" (2,3) reread as 46,5 and 63,7 cm, which are 465 and
// 637 mm. "95cm" rereads unchanged, while "645°" and "AA,0 cm" reread as "". These three are
// mended from their rows and named as doubts.
TEST(PictureTables, MissedAndMisreadCellsAreReadAgainOrMended) {
  std::vector<std::string> asked;
  const Grid g = picture({{"Size", "", "M", "L"},
                          {"Reach", "44,0 cm", "", "49,0 cm"},
                          {"Stack", "61,9 cm", "62,8 cm", "cm"},
                          {"Head tube", "95cm", "10,5 cm", "11,5 cm"},
                          {"Head angle", "64,5°", "645°", "64,5°"},
                          {"Chainstay", "AA,0 cm", "43,8 cm", "44,0 cm"}},
                         {{{0, 1}, "S"}, {{1, 2}, "46,5 cm"}, {{2, 3}, "63,7 cm"}, {{3, 1}, "95cm"}}, &asked);
  const auto p = read_tables({g});
  ASSERT_EQ(p.variants.size(), 1u);
  const auto& sizes = p.variants[0].sizes;
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].label, "S");  // the size name read alone
  const auto value = [&](std::size_t size, const std::string& m) {
    for (const auto& n : sizes[size].numbers) {
      if (n.measurement == m) return n.value;
    }
    return -1.0;
  };
  EXPECT_DOUBLE_EQ(value(1, "reach"), 465);               // empty, read again
  EXPECT_DOUBLE_EQ(value(2, "stack"), 637);               // "cm" alone, read again
  EXPECT_DOUBLE_EQ(value(0, "headTubeLength"), 95);       // "95cm" with the row's decimal comma
  EXPECT_DOUBLE_EQ(value(1, "headTubeAngle"), 64.5);      // "645°" likewise
  EXPECT_DOUBLE_EQ(value(0, "chainstay"), 440);           // "AA,0" is "44,0"
  EXPECT_EQ(p.extraction_doubts.size(), 3u);              // each mended cell is named
  // Cells that were read well are not read again.
  std::sort(asked.begin(), asked.end());
  // The sorted log holds exactly the six faulty cells, and only the size header is asked for as a
  // label.
  EXPECT_EQ(asked, (std::vector<std::string>{"0,1 label", "1,2", "2,3", "3,1", "4,2", "5,1"}));
  // A cell kept from a picture can be read again later, within the table's unit.
  ASSERT_TRUE(sizes[1].numbers[0].reread);
  EXPECT_FALSE(sizes[1].numbers[0].reread() == std::nullopt);

  // Sizes down: the grid's rows and columns are the other way round.
  asked.clear();
  // In this layout M's blank reach sits at row 2, column 1 of the grid as given. That coordinate
  // is the only one asked for, so rereads use the grid's own positions and not transposed ones.
  const auto down = read_tables({picture({{"Size", "Reach", "Stack", "HTA"}, {"S", "440", "620", "64.5"}, {"M", "", "629", "64.5"}},
                                         {{{2, 1}, "465"}}, &asked)});
  ASSERT_EQ(down.variants.size(), 1u);
  EXPECT_EQ(down.variants[0].sizes[1].numbers[0].value, 465);
  EXPECT_EQ(asked, std::vector<std::string>{"2,1"});
}

// "290\"" at (2,3) rereads as "29\"", and the other oddly quoted cell must also count as 29. The
// wheel row then does not differ between columns, so only Low/High splits the table.
TEST(PictureTables, AMisreadWheelSplitsNoSettingIntoVariants) {
  // "29”" is "29"", and "290"" read again is "29"": a flip-chip table stays two variants.
  const auto p = read_tables({picture({{"", "Low", "Low", "High", "High"},
                                       {"Size", "S", "M", "S", "M"},
                                       {"Wheel size", "29\"", "29\xE2\x80\x9D", "290\"", "29\""},
                                       {"Reach", "440", "465", "445", "470"},
                                       {"Stack", "620", "629", "616", "625"},
                                       {"HTA", "64.5", "64.5", "65", "65"}},
                                      {{{2, 3}, "29\""}})});
  ASSERT_EQ(p.variants.size(), 2u);
  EXPECT_EQ(p.variants[0].label, "Low");
  EXPECT_EQ(p.variants[1].sizes[0].front_rim, "29");
}

// `name_from` takes a page title, headings and a site name. From the first page the brand, model
// and a four-digit year are expected, with the part after "|" left out of the model. In the second
// case the site name supplies the brand and the rest of the heading is the model. That heading has
// no year, so `year` stays empty.
TEST(Naming, BrandModelAndYearFromTitleAndHeadings) {
  const auto n = name_from(PageText{"Ridgeline Tallus 2025 Geometry | Ridgeline Bicycles", {"Ridgeline Tallus 2025"}, ""});
  EXPECT_EQ(n.brand, "Ridgeline");
  EXPECT_EQ(n.model, "Tallus");
  EXPECT_EQ(n.year, 2025);
  const auto site = name_from(PageText{"Geometry", {"Cascade Works Nine Eight"}, "Cascade Works"});
  EXPECT_EQ(site.brand, "Cascade Works");
  EXPECT_EQ(site.model, "Nine Eight");
  EXPECT_FALSE(site.year);
}

}  // namespace
}  // namespace kinetrix::backend::geometry
