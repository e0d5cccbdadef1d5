// The window's kept size and position: reading the state file and fitting the
// saved frame to the monitors.
#include <gtest/gtest.h>

#include "window_state.hpp"

namespace kinetrix::shell {
namespace {

TEST(WindowState, ReadsWhatItWritesAndTurnsNonsenseAway) {
  WindowState s{900, 700, 150, 120, true};
  const auto back = parse_window_state(format_window_state(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 900);
  EXPECT_EQ(back->height, 700);
  EXPECT_EQ(back->x, 150);
  EXPECT_EQ(back->y, 120);
  EXPECT_TRUE(back->maximized);

  struct Case {
    const char* what;
    std::string text;
    bool usable;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"not a key file", "\x01\xff garbage {", false},
      {"no height", "[window]\nwidth=900\n", false},
      {"words for numbers", "[window]\nwidth=wide\nheight=700\n", false},
      {"trailing junk", "[window]\nwidth=900px\nheight=700\n", false},
      {"too small", "[window]\nwidth=10\nheight=700\n", false},
      {"absurdly large", "[window]\nwidth=99999999999\nheight=700\n", false},
      {"negative", "[window]\nwidth=-900\nheight=700\n", false},
      {"another group", "[other]\nwidth=900\nheight=700\n", false},
      {"size only", "[window]\nwidth=900\nheight=700\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_state(c.text).has_value(), c.usable) << c.what;
  }
  // A half position or a bad flag is dropped, the size kept.
  const auto half = parse_window_state("[window]\nwidth=900\nheight=700\nx=5\nmaximized=perhaps\n");
  ASSERT_TRUE(half);
  EXPECT_FALSE(half->x);
  EXPECT_FALSE(half->y);
  EXPECT_FALSE(half->maximized);
}

TEST(WindowState, TheSavedFrameIsFittedToTodaysMonitors) {
  const std::vector<Area> one{{0, 0, 1600, 1200}};
  const std::vector<Area> two{{0, 0, 1600, 1200}, {1600, 0, 1920, 1080}};

  // Nothing saved: the default size, placed by the window manager.
  auto p = place_window(std::nullopt, 1200, 900, one);
  EXPECT_EQ(p.width, 1200);
  EXPECT_EQ(p.height, 900);
  EXPECT_FALSE(p.x);

  // On screen: kept as it was.
  p = place_window(WindowState{900, 700, 150, 120, false}, 1200, 900, one);
  EXPECT_EQ(p.x, 150);
  EXPECT_EQ(p.y, 120);
  EXPECT_EQ(p.width, 900);

  // On a second monitor that is gone today: the position is dropped.
  p = place_window(WindowState{900, 700, 2000, 100, false}, 1200, 900, one);
  EXPECT_FALSE(p.x);
  p = place_window(WindowState{900, 700, 2000, 100, false}, 1200, 900, two);
  EXPECT_EQ(p.x, 2000);

  // Title bar above the screen, or only a sliver of the window left on it.
  EXPECT_FALSE(place_window(WindowState{900, 700, 100, -300, false}, 1200, 900, one).x);
  EXPECT_FALSE(place_window(WindowState{900, 700, -890, 100, false}, 1200, 900, one).x);
  EXPECT_FALSE(place_window(WindowState{900, 700, 100, 1190, false}, 1200, 900, one).x);

  // Larger than any screen today: cut to the largest work area.
  p = place_window(WindowState{5000, 4000, 0, 0, true}, 1200, 900, two);
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1200);
  EXPECT_TRUE(p.maximized);

  // No monitor known: the saved size stands, the position is dropped.
  p = place_window(WindowState{900, 700, 150, 120, false}, 1200, 900, {});
  EXPECT_EQ(p.width, 900);
  EXPECT_FALSE(p.x);
}

}  // namespace
}  // namespace kinetrix::shell
