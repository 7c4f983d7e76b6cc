// A threshold key of the Glyphs page while another process holds the
// manifest's lock, in the built program in a real terminal (tmux): the edit
// waits for the lock while the session goes on drawing and reading keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "project/manifest.h"
#include "support/result_matchers.h"
#include "support/tmux_driver.h"
#include "tui/e2e_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::TmuxDriver;

class GlyphEditsEndToEnd : public testing::TuiEndToEndFixture {};

std::optional<uint8_t> threshold_override(const fs::path& manifest, const std::string& key) {
  Result<Manifest> on_disk = load_manifest(manifest);
  if (!on_disk || !on_disk->threshold_overrides.contains(key)) return std::nullopt;
  return on_disk->threshold_overrides.at(key);
}

TEST_F(GlyphEditsEndToEnd, AnEditWaitsForTheManifestLockWhileTheSessionGoesOn) {
  const fs::path manifest = make_project("demo", "Demo Font", 1);
  const std::string waiting =
      "waiting for manifest lock: " + manifest_lock_path(manifest).string();
  TmuxDriver tmux(run({}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("loaded 1 glyph from")) << tmux.capture();
  tmux.send_keys({"Tab"});
  ASSERT_TRUE(tmux.wait_for("g0.png")) << tmux.capture();

  {
    // Two steps up while another process holds the lock: both wait, the
    // screen still follows the terminal's size, and once the lock is free
    // both are made, in order.
    Result<ManifestLock> held = lock_manifest(manifest);
    ASSERT_OK(held);
    tmux.send_keys({"+", "+"});
    ASSERT_TRUE(tmux.wait_for(waiting)) << tmux.capture();
    tmux.resize(95, 40);
    ASSERT_TRUE(tmux.wait_for("Terminal too small")) << tmux.capture();
    tmux.resize(160, terminal_rows);
    ASSERT_TRUE(tmux.wait_for(waiting)) << tmux.capture();
    EXPECT_EQ(tmux.capture().find("timed out"), std::string::npos) << tmux.capture();
    EXPECT_EQ(threshold_override(manifest, "g0.png"), std::nullopt);
  }
  ASSERT_TRUE(tmux.wait_for("saved threshold override: 130")) << tmux.capture();
  EXPECT_EQ(threshold_override(manifest, "g0.png"), std::optional<uint8_t>(130));

  // "q" is never held back: the session ends while an edit still waits, which
  // is then not made.
  Result<ManifestLock> held = lock_manifest(manifest);
  ASSERT_OK(held);
  tmux.send_keys({"+"});
  ASSERT_TRUE(tmux.wait_for(waiting)) << tmux.capture();
  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  EXPECT_EQ(threshold_override(manifest, "g0.png"), std::optional<uint8_t>(130));
}

}  // namespace
}  // namespace tallowick
