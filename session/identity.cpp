#include "session/identity.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "gba/bios.h"
#include "session/image_digest.h"
#include "session/run_options.h"
#include "platform/file_read.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace gbakiln {

namespace {

// First line of a remembered-path file, trailing blanks (tab, LF, CR, space)
// removed; leading ones kept.
std::string first_line_trimmed(const fs::path& file) {
  std::string text;
  if (!platform::read_regular_file(file.string(), platform::kMaxTextFileBytes, text)) return {};
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// Existence test; an error other than "not found" throws.
bool entry_exists(const fs::path& p) { return fs::exists(p); }

void reject(const char* line) { std::fputs(line, stderr); }

std::string lower_letters(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

int validate_inputs(std::vector<std::string>& args, const RunOptions& options, const IdentityEnv& env) {
  std::string bios, rom;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return 0;
    if (a == "--bios" && i + 1 < args.size()) {
      bios = args[++i];
    } else if (a == "--rom" && i + 1 < args.size()) {
      rom = args[++i];
    }
  }
  const fs::path E = env.exe_dir.empty() ? fs::path(".") : fs::path(env.exe_dir);

  if (bios.empty()) bios = first_line_trimmed(E / kBiosCfgName);
  if (bios.empty()) {
    for (const fs::path& c : {E / "gba_bios.bin", E / "bios" / "gba_bios.bin", fs::path("gba_bios.bin"),
                              fs::path("bios") / "gba_bios.bin"}) {
      if (entry_exists(c)) {
        bios = c.string();
        break;
      }
    }
  }
  if (bios.empty()) {
    reject("[twk] Retail GBA BIOS required: select it in the launcher or pass --bios.\n");
    return 1;
  }
  // Without a known retail digest nothing can be proven; accepting any
  // 16 KiB file would report an unchecked BIOS as checked.
  if (env.bios_sha1.empty()) {
    reject("[twk] BIOS identity rejected: this build knows no retail BIOS SHA-1\n");
    return 1;
  }
  {
    gba::GbaBios image;
    std::string error;
    if (!image.load_from_file(bios, lower_letters(env.bios_sha1), &error)) {
      std::fprintf(stderr, "[twk] BIOS identity rejected: %s\n", error.c_str());
      return 1;
    }
  }

  if (rom.empty()) rom = first_line_trimmed(E / kRomCfgName);
  if (rom.empty()) {
    static const char* const kNames[] = {"Thornwick - Emberfall(US)(Velloran)(64Mb).gba",
                                         "Thornwick - Emberfall (USA).gba", "Thornwick - Emberfall.gba"};
    for (int pass = 0; pass < 2 && rom.empty(); ++pass) {
      for (const char* name : kNames) {
        fs::path c = pass == 0 ? E / name : fs::path(name);
        if (entry_exists(c)) {
          rom = c.string();
          break;
        }
      }
    }
  }
  if (rom.empty()) {
    reject("[twk] ROM required: select it in the launcher or pass --rom.\n");
    return 1;
  }

  // The size is checked through the open descriptor before any byte is
  // read; the second line says which of the faults it was. The digest is
  // taken while the image is read.
  std::vector<uint8_t> image;
  platform::ReadError why;
  FileStamp stamp;
  const std::string got_sha1 = read_image_with_sha1(rom, kExpectedRomSize, image, &stamp, &why);
  if (got_sha1.empty() || image.size() != kExpectedRomSize) {
    reject("[twk] Expected the 8 MiB USA BTWE ROM; select it in the launcher or pass --rom.\n");
    if (why.kind == platform::ReadFailure::None) {
      std::fprintf(stderr, "[twk] %s: wrong size (%zu bytes, expected %llu)\n", rom.c_str(), image.size(),
                   static_cast<unsigned long long>(kExpectedRomSize));
    } else {
      std::fprintf(stderr, "[twk] %s\n", why.message.c_str());
    }
    return 1;
  }
  if (image[0xAC] != 'B' || image[0xAD] != 'T' || image[0xAE] != 'W' || image[0xAF] != 'E') {
    reject("[twk] Game code mismatch at 0xAC; expected 'BTWE'.\n");
    return 1;
  }
  std::string want = options.rom_sha1 ? options.rom_sha1 : "";
  // A host that offers ROM patches launches the launcher's patched copy,
  // whose digest the host names; the image is then checked against that one.
  const std::string patched = options.rom_patch_cache && options.patched_rom_sha1 ? options.patched_rom_sha1 : "";
  if (lower_letters(want) != got_sha1 && !patched.empty() && lower_letters(patched) == got_sha1) want = patched;
  if (lower_letters(want) != got_sha1) {
    std::fprintf(stderr, "[twk] ROM SHA-1 mismatch; expected %s, got %s.\n", want.c_str(), got_sha1.c_str());
    return 1;
  }

  // The session reads the image next: it takes these bytes instead.
  keep_image_bytes(rom, stamp, std::move(image));

  args.push_back("--rom");
  args.push_back(rom);
  args.push_back("--bios");
  args.push_back(bios);
  args.push_back("--rom-sha1");
  args.push_back(want);
  return 0;
}

}  // namespace gbakiln

int game_validate_inputs(std::vector<std::string>& args, const gbakiln::RunOptions& options) {
  gbakiln::IdentityEnv env;
  env.exe_dir = platform::executable_dir();
  env.bios_sha1 = gbakiln::retail_bios_sha1();
  return gbakiln::validate_inputs(args, options, env);
}
