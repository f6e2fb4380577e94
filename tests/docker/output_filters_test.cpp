/*
 * Follows docker's command output on its way to the user: single lines are reworded, dropped or
 * classed, and whole streams are read from a pipe and reported through callbacks. The line
 * functions are checked with tables of input and result. The stream tests collect what the two
 * callbacks of Progress receive, one for text and one for InstallProgress, and compare it after
 * the reader has returned. A callback that a test does not need is left empty.
 */
#include "docker/output_filters.h"

#include <gtest/gtest.h>

#include "node/output_stream.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using testing::FeedPipe;

TEST(OutputFiltersTest, FormatProgressMessage) {
  // An empty `want` means the line is not shown. Among container states, Created, Started and
  // Running earn "[OK]", while Creating, Starting, Stopped and Removed pass unchanged. Leading
  // blanks matter: an indented line is dropped although similar text without the indent is kept.
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"a3ed95caeb02", ""},                      // bare short id
      {std::string(64, 'f'), ""},                // bare full id
      {"Pulling fs layer", "Pulling fs layer"},  // no "from": kept by the length rule
      {"nodekeeper Pulling from varo-edge/nodekeeper", "Pulling image: varo-edge/nodekeeper"},
      {"a3ed95caeb02 Waiting", "a3ed95caeb02 Waiting"},
      {"a3ed95caeb02 Downloading [==>  ] 1MB/3MB", "Downloading image layers..."},
      {"a3ed95caeb02 Extracting [==>  ] 1MB/3MB", "Extracting image layers..."},
      {"a3ed95caeb02 Pull complete", "[OK] Image pull complete"},
      {"Container nodekeeper  Created", "[OK] Container nodekeeper  Created"},
      {"Container nodekeeper  Creating", "Container nodekeeper  Creating"},
      {"Network varo_network  Creating", "Network varo_network  Creating"},
      {"Container watchtower  Starting", "Container watchtower  Starting"},
      {"Container watchtower  Started", "[OK] Container watchtower  Started"},
      {"Container watchtower  Stopped", "Container watchtower  Stopped"},
      {"Container watchtower  Removed", "Container watchtower  Removed"},
      {"Container nodekeeper  Running", "[OK] Container nodekeeper  Running"},
      {"Error response from daemon: boom", "[ERROR] Error response from daemon: boom"},
      {"some fatal error here", "[ERROR] some fatal error here"},
      {"Warning: low disk space", "[WARNING] Warning: low disk space"},
      {"done", ""},
      {"  indented line of text", ""},
      {"plain line of text", "plain line of text"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatProgressMessage(c.line), c.want) << c.line;
}

TEST(OutputFiltersTest, NoiseAndMilestones) {
  // The noisy line and the blank one go, and what remains loses its outer spaces.
  EXPECT_EQ(stripDockerProgressNoise("abc Pulling fs layer\n  Error: pull access denied  \n\n"),
            "Error: pull access denied");
  // Upper case makes no difference to the match, and a text of nothing but noise becomes empty.
  EXPECT_EQ(stripDockerProgressNoise("x Download complete\ny ALREADY EXISTS"), "");
  // The two answers are independent: "Pull complete" is both noise and milestone, "Loaded image"
  // only a milestone, "Loading layer" only noise. Code that drops noise first would lose some
  // milestones.
  struct Case {
    std::string line;
    bool noise;
    bool milestone;
  } cases[] = {
      {"a3ed95caeb02 Pull complete", true, true},
      {"nodekeeper Pulled", true, true},
      {"Loaded image: varo-edge/nodekeeper:v1.2.0", false, true},
      {"Status: Image is up to date for x", false, true},
      {"Loading layer 1MB/3MB", true, false},
      {"Error: denied", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDockerProgressNoise(c.line), c.noise) << c.line;
    EXPECT_EQ(isImageMilestone(c.line), c.milestone) << c.line;
  }
}

TEST(OutputFiltersTest, StreamOutputDropsRepeatsAndSpinners) {
  std::vector<std::string> got;
  const Progress progress{[&](const std::string& s) { got.push_back(s); }, {}};
  FeedPipe feed(
      "Container a  Created\nContainer a  Created\n"  // repeat: one call
      "done\nContainer a  Created\n"                  // after a dropped line: again
      "⠋ Container b  Starting\n"                     // spinner: never
      "   \nContainer b  Started\n");
  StreamOutput(Context::Background(), feed.fd(), "stdout", progress);
  // A repeat is judged against the line just before it. "done" shows nothing but still breaks the
  // run, so the third "Created" is reported and the second is not.
  EXPECT_EQ(got, (std::vector<std::string>{"[OK] Container a  Created", "[OK] Container a  Created",
                                           "[OK] Container b  Started"}));
}

TEST(OutputFiltersTest, StreamImageProgressCreepsButNeverArrives) {
  struct Case {
    std::string input;
    double want_last;
  } cases[] = {
      {"abc Downloading\n", 0.268},
      {"abc Pull complete\n", 0.55},
  };
  for (const auto& c : cases) {
    std::vector<InstallProgress> events;
    const Progress progress{{}, [&](const InstallProgress& p) { events.push_back(p); }};
    FeedPipe feed(c.input);
    StreamImageProgress(Context::Background(), feed.fd(), "Downloading Docker images...", 0.25, 0.85, progress);
    // One event carries the label at the starting fraction, and one follows for the single input
    // line.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Message, "Downloading Docker images...");
    EXPECT_DOUBLE_EQ(events[0].Percent, 0.25);
    EXPECT_EQ(events[1].Message, "");
    // The span from 0.25 to 0.85 is 0.6. An ordinary line adds 3% of it, 0.25 + 0.018 = 0.268; a
    // finished layer adds half, 0.25 + 0.3 = 0.55.
    EXPECT_NEAR(events[1].Percent, c.want_last, 1e-9) << c.input;
  }

  // Many lines, a 1 MiB one among them: the tail keeps the last 8, the
  // fraction stops short of the end, and the progress callback hears only
  // the label.
  double last = 0;
  std::vector<std::string> lines;
  const Progress progress{[&](const std::string& s) { lines.push_back(s); },
                          [&](const InstallProgress& p) { last = p.Percent; }};
  std::string input = std::string(1 << 20, 'x') + "\n";
  // Numbered lines show which ones the tail keeps: of 0 to 499, the last eight are 492 to 499.
  for (int i = 0; i < 500; ++i) input += "layer " + std::to_string(i) + " Pull complete\n";
  FeedPipe feed(input);
  auto tail = StreamImageProgress(Context::Background(), feed.fd(), "Loading", 0.25, 0.85, progress);
  EXPECT_NEAR(last, 0.845, 1e-9);
  // The check above allows a tiny error either way; this one forbids going over, so the bar stays
  // 0.005 below the end of its range.
  EXPECT_LE(last, 0.845);
  ASSERT_EQ(tail.size(), 8u);
  EXPECT_EQ(tail.front(), "layer 492 Pull complete");
  EXPECT_EQ(tail.back(), "layer 499 Pull complete");
  // None of the 500 "Pull complete" lines may reach the text callback.
  EXPECT_EQ(lines, std::vector<std::string>{"Loading"});
}

}  // namespace
}  // namespace varo
