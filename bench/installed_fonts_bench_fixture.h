// A home with 50 installed fonts of built projects for the installed-font
// benchmarks. One project is built for real (12 standard pictures, a 2 x 4
// grid, a standard animation of 6 frames and a grid animation of 2 frames);
// it is copied into 50 project folders of the workspace, and its font into the
// managed install directory 50 times, each copy with its install record (the
// animation snapshots included) as an install writes it. HOME and
// XDG_DATA_HOME point into a temporary folder removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "font_build/build_driver.h"
#include "imaging/png_writer.h"
#include "install/animation_snapshots.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "project/project.h"

namespace tallowick::bench {

namespace fs = std::filesystem;

inline constexpr int kInstalledFonts = 50;

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<long>(text.size()));
}

// A 32 x 32 picture: a bar whose place depends on `index`, on transparency.
inline void write_picture(const fs::path& path, int index) {
  constexpr uint32_t kSize = 32;
  std::vector<uint8_t> pixels(kSize * kSize * 4, 0);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const bool ink = (x + y * static_cast<uint32_t>(index + 1)) % 7 < 3;
      if (ink) pixels[(y * kSize + x) * 4 + 3] = 255;
    }
  }
  const auto png = encode_png_direct(kSize, kSize, 4, pixels);
  if (!png) std::abort();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<long>(png->size()));
}

struct InstalledFontsHome {
  fs::path root;
  fs::path workspace;
  fs::path managed;
};

inline const InstalledFontsHome& installed_fonts_home() {
  static const InstalledFontsHome home = [] {
    InstalledFontsHome h;
    h.root = fs::temp_directory_path() / ("tallowick-fonts-bench-" + std::to_string(::getpid()));
    h.workspace = h.root / "work";
    fs::create_directories(h.workspace);
    ::setenv("HOME", (h.root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (h.root / "home/.local/share").c_str(), 1);
    ::unsetenv("WINDIR");
    ::unsetenv("TALLOWICK_DEBUG");
    static fs::path cleanup = h.root;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(cleanup, ec);
    });

    const fs::path model = h.root / "model";
    fs::create_directories(model / "images");
    std::string manifest =
        "input_dir = \"images\"\nout_dir = \"build\"\nfont_name = \"Bench\"\nglyph_size = 16\n"
        "threshold = 128\ncodepoint_start = \"U+F0000\"\n"
        "\n[threshold_overrides]\n\"s03.png\" = 90\n"
        "\n[compositions.\"sheet.png\"]\nrows = 2\ncols = 4\n"
        "\n[[animations]]\nname = \"blink\"\ntype = \"standard\"\nfps = 12\n"
        "frames = [\"s00.png\", \"s01.png\", \"s02.png\", \"s03.png\", \"s04.png\", \"s05.png\"]\n"
        "\n[[animations]]\nname = \"wave\"\ntype = \"grid\"\nfps = 8\nrows = 2\ncols = 4\n"
        "frames = [\"sheet.png\", \"sheet.png\"]\n";
    write_text(model / "tallowick.toml", manifest);
    for (int i = 0; i < 12; ++i) {
      write_picture(model / "images" / ((i < 10 ? "s0" : "s") + std::to_string(i) + ".png"), i);
    }
    write_picture(model / "images/sheet.png", 20);
    auto config = load_project(model / "tallowick.toml");
    if (!config) std::abort();
    auto report = build_project(*config, false);
    if (!report) std::abort();

    h.managed = managed_install_dir().value();
    fs::create_directories(h.managed);
    for (int i = 0; i < kInstalledFonts; ++i) {
      const std::string name = "font-" + std::to_string(i);
      const fs::path project = h.workspace / name;
      fs::copy(model, project, fs::copy_options::recursive);
      const fs::path ttf = h.managed / (name + ".ttf");
      fs::copy_file(report->ttf_path, ttf);
      InstalledFontMetadata record;
      record.manifest_path = (project / "tallowick.toml").string();
      record.font_name = "Bench " + std::to_string(i);
      record.installed_ttf = ttf.string();
      record.version = std::string(kTallowickVersion);
      record.animation_snapshots = collect_animation_snapshots(project / "tallowick.toml");
      write_text(h.managed / (".tallowick-install-" + name + ".json"),
                 serialize_installed_font_metadata(record).value());
    }
    return h;
  }();
  return home;
}

}  // namespace tallowick::bench
