// The built-in descriptions of the consoles the launcher serves.
#include <cstring>

#include "launcher/model.h"

namespace {

// In each button table here an entry's number equals its position, counted from 0, so this one
// runs from 0 for Up to 9 for Select. Inserting a button in the middle shifts the numbers after
// it, and the bind orders and pad modes below have to follow.
constexpr SystemPadButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                           {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
// Shared by the Game Boy, Game Boy Color and NES profiles, so a change here reaches all three.
constexpr SystemPadButton kGbButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                          {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
// Shared by make_vb, make_smsgg, make_nds and make_snes; an edit meant for one of them also
// changes the pad of the other three.
constexpr SystemPadButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                            {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                            {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
// X, Y, Z and Mode stand last, after Start, so that the first 8 entries alone make up the smaller
// pad of kGenesisPadModes.
constexpr SystemPadButton kGenesisButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                               {"A", 4},  {"B", 5},    {"C", 6},    {"Start", 7},
                                               {"X", 8},  {"Y", 9},    {"Z", 10},   {"Mode", 11}};
constexpr SystemPadButton kN64Buttons[] = {
    {"A", 0},           {"B", 1},           {"Z", 2},           {"Start", 3},    {"D-Pad Up", 4},
    {"D-Pad Down", 5},  {"D-Pad Left", 6},  {"D-Pad Right", 7}, {"L", 8},        {"R", 9},
    {"C-Up", 10},       {"C-Down", 11},     {"C-Left", 12},     {"C-Right", 13}, {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17}};
constexpr SystemPadButton kPsxButtons[] = {{"Up", 0},
                                           {"Down", 1},
                                           {"Left", 2},
                                           {"Right", 3},
                                           {"Triangle", 4},
                                           {"Circle", 5},
                                           {"Cross", 6},
                                           {"Square", 7},
                                           {"L1", 8},
                                           {"L2", 9},
                                           {"R1", 10},
                                           {"R2", 11},
                                           {"L3", 12},
                                           {"R3", 13},
                                           {"Start", 14},
                                           {"Select", 15},
                                           {"L-Stick Up", 16},
                                           {"L-Stick Down", 17},
                                           {"L-Stick Left", 18},
                                           {"L-Stick Right", 19},
                                           {"R-Stick Up", 20},
                                           {"R-Stick Down", 21},
                                           {"R-Stick Left", 22},
                                           {"R-Stick Right", 23}};

// Binding-table layouts, column by column.
constexpr int32_t kN64BindOrder[18] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
// Cut into the 3 columns of 4 rows that make_snes sets, this reads Up, Down, Left, Right, then A,
// B, X, Y, then L, R, Start, Select. The order is the same as in kSnesButtons, so entry i is
// simply i.
constexpr int32_t kSnesBindOrder[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The last number matches a length counted from the start of kGenesisButtons: 8 stops after Start,
// 12 takes in X, Y, Z and Mode too.
constexpr SystemPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// Works on true arrays only. Given a pointer, such as the buttons parameter of make, it would
// divide the pointer's size by the element's size and still compile.
#define COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

// The panel lists carry no count: make stores just the pointer, so the closing nullptr is the sole
// mark of the end and must stay last when a panel is added.
constexpr const char* kControllerPanels[] = {"controller_config", nullptr};
constexpr const char* kDashGameController[] = {"game", "controller", nullptr};
constexpr const char* kDashNds[] = {"game", "controller", "identity", nullptr};
constexpr const char* kDashN64[] = {"game", "controller", "tpak", nullptr};
constexpr const char* kDashPsx[] = {"game", "controller", "save", nullptr};
constexpr const char* kSetVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
constexpr const char* kSetVideoAudioInput[] = {"video", "audio", "input", nullptr};
constexpr const char* kSetVideoAudio[] = {"video", "audio", nullptr};
constexpr const char* kSetGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
constexpr const char* kSetPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};

constexpr const char* kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
constexpr const char* kGbScreens[] = {"DMG",
                                      "Game Boy Pocket",
                                      "Game Boy Light",
                                      "Black & White",
                                      "Amber (Phosphor)",
                                      "Super Game Boy",
                                      "Super Game Boy (No Border)"};

// Patterns overlap between systems: "*.bin" is listed for the Game Boy Advance, Genesis and
// PlayStation alike, so the extension alone does not tell which profile a file belongs to.
constexpr const char* kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
constexpr const char* kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
constexpr const char* kNdsPatterns[] = {"*.nds", "*.srl"};
constexpr const char* kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
constexpr const char* kNesPatterns[] = {"*.nes"};
constexpr const char* kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
constexpr const char* kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
constexpr const char* kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};

// Fills the fields common to all profiles; the builders below add the rest to the returned value.
// The four numbers from key_slots to hotkeys stand side by side, so two swapped arguments still
// compile. The tables are passed as pointers and not copied, which is why the builders hand in
// namespace-scope constants and never local arrays.
SystemProfile make(const char* tag, const char* name, const char* media, const SystemPadButton* buttons, int32_t count,
                   const char* pad_image, int32_t key_slots, int32_t save_kind, int32_t disc, uint32_t hotkeys,
                   const char* const* dashboard, const char* const* settings, const char* brand) {
  // The empty braces matter: the optional fields, such as file_patterns, screen_kinds and
  // bind_order, are set by some builders only, and the others rely on the initial value they get
  // here.
  SystemProfile p{};
  p.tag = tag;
  p.name = name;
  p.media_noun = media;
  p.pad_buttons = buttons;
  p.pad_button_count = count;
  p.pad_image = pad_image;
  p.key_slots = key_slots;
  p.save_kind = save_kind;
  p.disc_media = disc;
  p.hotkey_mask = hotkeys;
  p.dashboard_panels = dashboard;
  p.settings_panels = settings;
  p.controller_panels = kControllerPanels;
  p.brand_image = brand;
  return p;
}

// Adds nothing after make, so file_patterns, file_pattern_count and file_filter_text keep their
// initial values; code that reads them must cope with a profile that has no patterns. make_smsgg
// is alike.
SystemProfile make_vb() {
  return make("vb", "VIRTUAL BOY", "ROM", kSnesButtons, COUNT(kSnesButtons), "pad.tga", 0, 0, 0, 2047,
              kDashGameController, kSetVideoAudioHotkeys, nullptr);
}
SystemProfile make_smsgg() {
  return make("smsgg", "MASTER SYSTEM", "ROM", kSnesButtons, COUNT(kSnesButtons), "pad.tga", 0, 0, 0, 2047,
              kDashGameController, kSetVideoAudioHotkeys, nullptr);
}
SystemProfile make_nds() {
  // A hotkey mask of 0 goes with a settings list without "hotkeys". The profiles here keep the two
  // in step: a nonzero mask is paired with a list that has that panel, so change both together.
  SystemProfile p = make("nds", "NINTENDO DS", "ROM", kSnesButtons, COUNT(kSnesButtons), "pad_nds.tga", 0, 0, 0, 0,
                         kDashNds, kSetVideoAudioInput, "brand_nds.tga");
  p.file_patterns = kNdsPatterns;
  p.file_pattern_count = COUNT(kNdsPatterns);
  p.file_filter_text = "Nintendo DS ROM (.nds .srl)";
  p.language_row = 1;
  p.audio_rate_fixed = 1;
  return p;
}
// The flag picks the tag, name, pad image, brand image and filter text. Buttons, screens and file
// patterns are the same for both, so either profile lists *.gb as well as *.gbc.
SystemProfile make_gb(bool color) {
  SystemProfile p = color ? make("gbc", "GAME BOY COLOR", "ROM", kGbButtons, COUNT(kGbButtons), "pad_gbc.tga", 2, 1, 0,
                                 0, kDashGameController, kSetVideoAudio, "brand_gbc.tga")
                          : make("gb", "GAME BOY", "ROM", kGbButtons, COUNT(kGbButtons), "pad_gb.tga", 2, 1, 0, 0,
                                 kDashGameController, kSetVideoAudio, "brand_gb.tga");
  p.screen_kinds = kGbScreens;
  p.screen_kind_count = COUNT(kGbScreens);
  p.file_patterns = kGbPatterns;
  p.file_pattern_count = COUNT(kGbPatterns);
  p.file_filter_text = color ? "Game Boy Color ROM (.gbc/.gb)" : "Game Boy ROM (.gb/.gbc)";
  return p;
}
SystemProfile make_genesis() {
  SystemProfile p = make("genesis", "SEGA GENESIS", "ROM", kGenesisButtons, COUNT(kGenesisButtons), "pad_genesis.tga",
                         1, 1, 0, 0, kDashGameController, kSetVideoAudio, "brand_genesis.tga");
  p.pad_modes = kGenesisPadModes;
  p.pad_mode_count = COUNT(kGenesisPadModes);
  p.ws_cells_offered = 1;
  p.file_patterns = kGenesisPatterns;
  p.file_pattern_count = COUNT(kGenesisPatterns);
  p.file_filter_text = "Sega Genesis ROM (.bin/.md/.gen/.smd)";
  // Set without a bind_order, unlike in make_n64 and make_snes, so bind_order and its column and
  // row counts stay at their initial values here.
  p.has_pad_bindings = 1;
  return p;
}
SystemProfile make_nes() {
  SystemProfile p = make("nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM", kGbButtons, COUNT(kGbButtons), "pad_nes.tga", 0,
                         1, 0, 0, kDashGameController, kSetVideoAudio, "brand_nes.tga");
  p.file_patterns = kNesPatterns;
  p.file_pattern_count = COUNT(kNesPatterns);
  p.file_filter_text = "NES ROM (.nes)";
  p.renderer_labels[0] = "Accelerated";
  p.renderer_labels[1] = "Software";
  p.language_row = 1;
  p.audio_rate_fixed = 1;
  return p;
}
SystemProfile make_n64() {
  SystemProfile p = make("n64", "NINTENDO 64", "ROM", kN64Buttons, COUNT(kN64Buttons), "pad_n64.tga", 1, 1, 0, 0,
                         kDashN64, kSetVideoAudio, "");
  p.has_pak_ports = 1;
  p.file_patterns = kN64Patterns;
  p.file_pattern_count = COUNT(kN64Patterns);
  p.file_filter_text = "N64 ROM (.z64 .n64 .v64)";
  p.wordmark_image = "wordmark_n64.tga";
  p.has_pad_bindings = 1;
  // The 18 entries must equal columns times rows, 3 * 6, and name each button once. Taken six at a
  // time they give D-Pad Up, Down, Left, Right, A, B; then Z, Start and the four stick directions;
  // then the four C buttons, L and R.
  p.bind_order = kN64BindOrder;
  p.bind_order_columns = 3;
  p.bind_order_rows = 6;
  return p;
}
SystemProfile make_gba() {
  // The mask 1013 is 1023 - 2 - 8, that is, bits 0 to 9 with bits 1 and 3 clear.
  SystemProfile p = make("gba", "GAME BOY ADVANCE", "ROM", kGbaButtons, COUNT(kGbaButtons), "pad_gba.tga", 0, 1, 0,
                         1013, kDashGameController, kSetGba, nullptr);
  p.screen_kinds = kGbaScreens;
  p.screen_kind_count = COUNT(kGbaScreens);
  p.file_patterns = kGbaPatterns;
  p.file_pattern_count = COUNT(kGbaPatterns);
  p.file_filter_text = "Game Boy Advance ROM (.gba)";
  p.audio_rate_fixed = 1;
  return p;
}
SystemProfile make_psx() {
  // The one profile with disc_media set; its noun is "Disc" where the others say "ROM", and its
  // save_kind is 2 where the others have 0 or 1.
  SystemProfile p = make("psx", "PLAYSTATION", "Disc", kPsxButtons, COUNT(kPsxButtons), "pad.tga", 2, 2, 1, 181137,
                         kDashPsx, kSetPsx, "brand_psx.tga");
  // These two come on top of the pad_image passed to make, which stays "pad.tga".
  p.pad_image_analog = "pad_analog.tga";
  p.pad_image_digital = "pad_digital.tga";
  p.file_patterns = kPsxPatterns;
  p.file_pattern_count = COUNT(kPsxPatterns);
  p.file_filter_text = "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)";
  return p;
}
SystemProfile make_snes() {
  // The mask 51199 is 2047, the value make_vb uses, plus bits 14 and 15 (16384 + 32768).
  SystemProfile p = make("snes", "SUPER NINTENDO", "ROM", kSnesButtons, COUNT(kSnesButtons), "pad.tga", 1, 1, 0, 51199,
                         kDashGameController, kSetVideoAudioHotkeys, nullptr);
  p.file_patterns = kSnesPatterns;
  p.file_pattern_count = COUNT(kSnesPatterns);
  p.file_filter_text = "SNES ROM (.sfc .smc .fig .swc)";
  p.has_pad_bindings = 1;
  p.bind_order = kSnesBindOrder;
  p.bind_order_columns = 3;
  p.bind_order_rows = 4;
  return p;
}

// The builders are not constexpr, so these objects may be filled while the program's static
// initialization runs. Code in another source file should not look a profile up from its own
// static initializer, where tag may still be null.
const SystemProfile kVb = make_vb();
const SystemProfile kSmsgg = make_smsgg();
const SystemProfile kNds = make_nds();
const SystemProfile kGbc = make_gb(true);
const SystemProfile kGb = make_gb(false);
const SystemProfile kGenesis = make_genesis();
const SystemProfile kNes = make_nes();
const SystemProfile kN64 = make_n64();
const SystemProfile kGba = make_gba();
const SystemProfile kPsx = make_psx();
const SystemProfile kSnes = make_snes();

}  // namespace

extern "C" {

// The size is written out, so a new profile needs a larger number as well as its address. A size
// larger than the list would leave null pointers at the end, and the lookup below reads p->tag
// without a check.
const SystemProfile* const kSystemProfiles[11] = {&kVb,  &kSmsgg, &kNds, &kGbc, &kGb,  &kGenesis,
                                                  &kNes, &kN64,   &kGba, &kPsx, &kSnes};

// Walks the table in order and returns the first profile whose tag matches, or null for a null or
// unknown tag. The result points at a constant that lives as long as the program, so callers do
// not free it.
const SystemProfile* launcher_system_profile_by_tag(const char* tag) {
  if (!tag) return nullptr;
  for (const SystemProfile* p : kSystemProfiles) {
    // Compares the whole tag and minds case: "gb" does not stop at the earlier "gbc" entry, and
    // "GB" finds nothing.
    if (std::strcmp(p->tag, tag) == 0) return p;
  }
  return nullptr;
}

}  // extern "C"
