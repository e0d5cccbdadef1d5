// The user guide: how pages are cut into sections, how typed queries become
// full-text queries, what the search finds in the shipped pages, and the
// pages served over the real server.
#include <gtest/gtest.h>

#include "guide/guide.hpp"
#include "harness.hpp"

namespace kinetrix::backend::guide {
namespace {

// The fixture has a repeated "## A heading" to force a suffix and a "## " line inside a fence that
// must not split the page. It also has a heading with non-ASCII and HTML characters, and a raw
// script element that rendering must not pass on.
constexpr std::string_view kFixture =
    "# Fixture page\n\nIntro text.\n\n## A heading\n\nFirst body.\n\n```\n## not a heading\n```\n\n"
    "## A heading\n\nSecond body.\n\n## Ünïcode & <Marks>!\n\n<script>alert(1)</script> words\n";

TEST(GuideSections, HeadingsOutsideCodeCutThePageAndAnchorsStayUnique) {
  const Page page{"fixture", kFixture};
  EXPECT_EQ(title_of(page), "Fixture page");
  const auto sections = sections_of(page);
  // Four sections: the intro, the two "A heading" sections and the last one. The fenced line stays
  // in section 1's body.
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].heading, "Fixture page");
  EXPECT_EQ(sections[0].anchor, "");
  EXPECT_EQ(sections[0].markdown, "Intro text.\n");
  EXPECT_EQ(sections[1].anchor, "a-heading");
  EXPECT_NE(sections[1].markdown.find("## not a heading"), std::string::npos);
  EXPECT_EQ(sections[2].anchor, "a-heading-2");
  EXPECT_EQ(sections[2].markdown, "Second body.\n");
  // "Ü" and "ï" are non-ASCII bytes and so count as separators, leaving "n" and "code".
  EXPECT_EQ(sections[3].anchor, "n-code-marks");

  const std::string html = page_html(page, std::span(&page, 1));
  EXPECT_NE(html.find("<h2 id=\"a-heading-2\">A heading</h2>"), std::string::npos);
  EXPECT_NE(html.find("&lt;Marks&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "raw HTML in a page is not passed through";
}

// Common words drop out of the question, and quotes, parentheses and operators only split words.
// "NEAR" is lowercased into a plain word. Repeats in any case collapse into one, and text with no
// word gives "".
TEST(GuideQuery, TypedTextNeverBecomesQuerySyntax) {
  const struct {
    std::string_view typed;
    std::string expected;
  } cases[] = {
      {"How do I add a flip chip?", R"("add" OR "flip" OR "chip")"},
      {R"(chip" OR NEAR(sag, 2) * -travel^)", R"("chip" OR "near" OR "sag" OR "2" OR "travel")"},
      {"the", R"("the")"},  // only common words: they are kept
      {"Flip flip FLIP", R"("flip")"},
      {"", ""},
      {"?! ... ---", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(match_expression(c.typed), c.expected) << c.typed;
  // The cap of 3 keeps a, b and c first, and only then is the common "a" removed.
  EXPECT_EQ(match_expression("a b c d e f g h", 3), R"("b" OR "c")") << "at most the given number of words, then common ones dropped";
}

// Runs against the pages compiled in. Their names and order are pinned, each question's top hit
// must be the named section, and scores must never rise down the list.
TEST(GuideSearch, FindsTheSectionThatAnswersAQuestion) {
  const Guide guide;
  const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Page& p : pages()) out.emplace_back(p.name);
    return out;
  }();
  EXPECT_EQ(names, (std::vector<std::string>{"getting-started", "designing-a-bike", "flip-chips", "optimisation",
                                             "data-logger", "agent-access"}));
  for (const Page& p : pages()) EXPECT_NE(title_of(p), p.name) << p.name << " has a title line";

  const struct {
    std::string_view query;
    std::string_view title;
    std::string_view heading;
  } cases[] = {
      {"How do I rename a flip chip configuration?", "Flip chips", "Naming a configuration"},
      {"connect Claude Code", "Agent access", "Connect Claude Code"},
      {"turn shock travel into rear wheel travel for a recording", "The data logger", "Rear wheel travel from the bike"},
      {"what does Limited by bounds mean", "Optimisation", "Reading the result"},
      {"the linkage locks up", "Designing a bike", "When the linkage locks"},
  };
  for (const auto& c : cases) {
    const auto hits = guide.search(c.query, "http://127.0.0.1:4000");
    ASSERT_FALSE(hits.empty()) << c.query;
    EXPECT_EQ(hits[0].title, c.title) << c.query;
    EXPECT_EQ(hits[0].heading, c.heading) << c.query;
    EXPECT_LE(hits.size(), kMaxHits);
    for (std::size_t i = 1; i < hits.size(); i++) EXPECT_GE(hits[i - 1].score, hits[i].score) << c.query;
  }
  const auto hit = guide.search("How do I rename a flip chip configuration?", "http://127.0.0.1:4000")[0];
  // The address joins the origin, "/docs/", the page name and the section's anchor.
  EXPECT_EQ(hit.url, "http://127.0.0.1:4000/docs/flip-chips#naming-a-configuration");
  EXPECT_NE(hit.text.find("Chip Name"), std::string::npos) << "the section's own Markdown";

  // An unknown word finds nothing. All punctuation gives an empty expression and so no hits, while
  // text holding query syntax still finds its words.
  EXPECT_TRUE(guide.search("zyxxyzzy", "o").empty());
  EXPECT_TRUE(guide.search("\"*^-()", "o").empty());
  EXPECT_FALSE(guide.search("chip\" OR NEAR(", "o").empty()) << "query syntax in the text is read as words";
}

using kinetrix::backend::testing::Running;
using kinetrix::backend::testing::TempDir;
using kinetrix::backend::testing::http;

// Starts the real server in a temporary data directory and checks each route over HTTP.
TEST(GuidePages, AreServedAsHtmlAndAsMarkdown) {
  TempDir dir;
  Running b(dir.path() / "data");
  const Page* agent = nullptr;
  for (const Page& p : pages()) {
    if (p.name == "agent-access") agent = &p;
  }
  ASSERT_NE(agent, nullptr);

  const auto markdown = http(b.port, "GET", "/docs/agent-access.md");
  EXPECT_EQ(markdown.status, 200);
  EXPECT_EQ(markdown.header("content-type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(markdown.body, agent->markdown);

  const auto html = http(b.port, "GET", "/docs/flip-chips");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(html.body.find("<h1>Flip chips</h1>"), std::string::npos);
  EXPECT_NE(html.body.find("id=\"naming-a-configuration\""), std::string::npos);

  const auto index = http(b.port, "GET", "/docs");
  EXPECT_EQ(index.status, 200);
  for (const Page& p : pages()) EXPECT_NE(index.body.find("href=\"/docs/" + std::string(p.name) + "\""), std::string::npos);

  // ".md" strips to an empty name, and ".md.md" is stripped only once, so neither names a page.
  for (const char* missing : {"/docs/nothing", "/docs/nothing.md", "/docs/.md", "/docs/flip-chips.md.md"}) {
    EXPECT_EQ(http(b.port, "GET", missing).status, 404) << missing;
  }
  // Only the compiled-in pages are ever answered, never a file.
  const auto outside = http(b.port, "GET", "/docs/..%2F..%2F..%2Fetc%2Fpasswd");
  // An encoded path escape gets only an error status, and no file content appears in the body.
  EXPECT_GE(outside.status, 400);
  EXPECT_EQ(outside.body.find("root:"), std::string::npos);
}

}  // namespace
}  // namespace kinetrix::backend::guide
