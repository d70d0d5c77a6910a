// Every environment variable the program reads, in one table: its name, how
// its value is read, what it is when unset, and what it does. The table is
// also the reference for users: docs/switches.md is printed from it
// (tools/switch_table) and a test keeps the two in step.
//
// The environment is read once, the first time any switch is asked for, and
// kept; asking is an array look-up, so devices may ask on every access.
// `reload` reads it again: start-up calls it after it has set its defaults,
// and tests call it after they change a variable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace gbakiln::switches {

// How a switch's value is read.
enum class Kind : uint8_t {
  // is_set gives this reading: it asks whether the stored optional holds a string and never looks
  // at the characters. Setting GBAKILN_SAMPLE to "0" or to nothing therefore switches sampling on,
  // and only removing the variable switches it off. A switch moved from this kind to Flag changes
  // its meaning for users who set it empty or to "0", and the code that asks must move from is_set
  // to is_on with it, because the kind does not choose the function.
  Presence,    // on when set at all, whatever the value (even empty or "0")
  // is_on gives this reading and tests the first character alone. "1", "yes" and also "off",
  // "false" or " 0" with a leading space count as on, while "0", "00" and "0x1" count as off.
  // Unset and empty are both off, so a caller that must tell "not set" from "set to off" has to
  // ask is_set or value as well. That matters for the rows whose unset column says that the run
  // options decide: there an explicit "0" is an override and a missing variable is not.
  Flag,        // on when set, non-empty and not starting with '0'
  // is_on_unless_zero gives this reading and compares the whole string. "00", "off" and the empty
  // string therefore leave the switch on, although is_on would call the first and the last of them
  // off. It suits features that run by default, such as GBAKILN_IDLE_ELISION, where a missing
  // variable must not disable anything. Asking such a switch with is_on would turn it off for
  // everyone who never set it.
  UnlessZero,  // on unless the value is exactly "0" (so on when unset)
  // number() reads this kind with automatic base detection: "512" and "0x200" both give 512, and
  // "010" gives 8. A leading zero is easy to trip over, since "08" stops at the 8, which is no
  // octal digit, and gives 0. The result is a signed 64-bit value, so 0xFFFFFFFF arrives as
  // 4294967295 and not as -1, while "-1" is accepted and arrives negative. Limits named in a row's
  // meaning are not applied by number(); it returns what it parsed.
  Number,      // a number in C notation: decimal, 0x hexadecimal, leading-0 octal
  // number() reads this kind in base 10, so a padded "0240" is 240 and not the octal 160.
  // Hexadecimal is not recognised: "0x10" stops at the x and gives 0, not nullopt, because text
  // after the digits is ignored. This is the one kind that changes how a value is parsed. number()
  // looks it up in the table, so switching a row between Number and Decimal changes the result at
  // each call without an edit there.
  Decimal,     // a decimal number
  // No function here interprets this kind; value() hands over the raw string and the asker applies
  // the syntax. The rows do not agree on special values: an empty GBAKILN_PHASE_PROF counts as on,
  // while an empty GBAKILN_SELFHEAL_RECOMPILE counts as off. The meaning column is the one place
  // where a user can learn this, so it has to state what empty and "0" do wherever they matter.
  // PATH is listed under this kind too, as it holds a list of folders and not one name.
  Text,        // a word or list with its own syntax, given in the meaning
  // The string is stored as it stands in the environment: nothing here checks that the file
  // exists, expands the name or makes it absolute. An empty value is still a set value and differs
  // from an unset one. GBAKILN_WRAM_TRACE uses that difference to fall back to a fixed file name,
  // while several dump switches want a non-empty value and say so in their meaning. A kind added
  // after this one also needs a case in kind_name, or its "read as" column in the reference stays
  // blank.
  Path,        // a file or folder name
};

// X(name, kind, when unset, meaning)
#define GK_SWITCH_TABLE(X)                                                                                             \
  /* Start-up and session */                                                                                           \
  X(GBAKILN_NO_LAUNCHER, Flag, "launcher shown on a bare start", "never show the launcher")                            \
  X(GBAKILN_ENABLE_TEST_INPUT, Text, "gate closed",                                                                    \
    "gate: unless exactly \"1\", start-up removes GBAKILN_INPUT_REPLAY")                                               \
  X(GBAKILN_DEBUG_DUMPS, Text, "gate closed",                                                                          \
    "gate: unless exactly \"1\", start-up removes GBAKILN_INPUT_RECORD, GBAKILN_DUMP_STATE, GBAKILN_AUDIO_WAV, "       \
    "GBAKILN_FP_SAVE, GBAKILN_IRQ_LOG, GBAKILN_SWI_LOG, GBAKILN_WRAM_TRACE, GBAKILN_IWRAM_DUMP and "                   \
    "GBAKILN_FRAME_PHASE")                                                                                             \
  X(GBAKILN_DUMP_STATE, Path, "unset",                                                                                 \
    "removed at start-up unless GBAKILN_DEBUG_DUMPS is \"1\"; read by nothing else")                                   \
  X(GBAKILN_AUDIO_WAV, Path, "unset", "removed at start-up unless GBAKILN_DEBUG_DUMPS is \"1\"; read by nothing else") \
  X(GBAKILN_SESSION_DIAGNOSTICS, Flag, "\"0\" (set at start-up)",                                                      \
    "write the session diagnostics JSON files into the \"diagnostics\" folder")                                        \
  X(GBAKILN_BIOS_HLE, Flag, "the run options decide", "run the BIOS calls high-level (on) or through the BIOS code")   \
  X(GBAKILN_BIOS_HLE_KEEP_INTRO, Flag, "the run options decide", "keep the BIOS intro under high-level BIOS calls")    \
  X(GBAKILN_BIOS_SKIP_INTRO, Flag, "the run options decide", "skip the BIOS intro and boot the cartridge directly")    \
  X(GBAKILN_FORCE_INTERP, Flag, "off", "run every guest slice on the reference interpreter")                           \
  X(GBAKILN_STRICT_STATIC, Flag, "off",                                                                                \
    "a jump to guest code without a generated function aborts; no overlays, no interpreter bridge, no forced "         \
    "interpretation")                                                                                                  \
  X(GBAKILN_SAVE_TYPE, Text, "the cartridge and the game file decide",                                                 \
    "save chip override: sram, eeprom, flash512 or flash1m")                                                           \
  X(GBAKILN_WS_WIP, Flag, "off", "uncapped extended view up to 576 pixels")                                            \
  X(GBAKILN_RESIZE_VIEW, Flag, "the run options decide", "overrides the resize-driven view option")                    \
  X(GBAKILN_TOUCH_EMULATION, Flag, "the run options decide", "overrides the touch emulation option")                   \
  X(GBAKILN_VIEW_DENSITY, Flag, "the run options decide", "overrides the view density option")                         \
  X(GBAKILN_TCP_OBSERVE, Decimal, "no observe server", "port 1 to 65535 of the observe-mode debugging service")        \
  X(GBAKILN_VIEW_ZOOM, Text, "the run options decide", "view zoom, a decimal fraction from 0.25 to 4.0")               \
  X(GBAKILN_VIEW_WIDTH, Decimal, "the run options decide", "requested view width in pixels, at least 240")             \
  X(GBAKILN_WIDESCREEN, Decimal, "the run options decide", "requested view width as 240 + 2N for the step count N")    \
  X(GBAKILN_SOLAR, Flag, "the game's options decide", "the cartridge has a light sensor")                              \
  X(GBAKILN_PRESENT_IN_PLACE, Flag, "\"0\" (set at start-up)",                                                         \
    "headless runs present frames from inside the guest instead of returning at each VBlank; off only when set "       \
    "to a value starting with '0'")                                                                                    \
  X(GBAKILN_INPUT_RECORD, Path, "unset", "write the key-input trace to this file")                                     \
  X(GBAKILN_INPUT_REPLAY, Path, "unset", "replay the key-input trace from this file")                                  \
  X(GBAKILN_WRAM_TRACE, Path, "unset", "write the memory trace to this file (empty: \"gbakiln_trace.jsonl\")")         \
  X(GBAKILN_WRAM_TRACE_LO, Number, "0", "lowest address the memory trace records")                                     \
  X(GBAKILN_WRAM_TRACE_HI, Number, "0xFFFFFFFF", "highest address the memory trace records")                           \
  X(GBAKILN_ASSIST_SCRIPT, Text, "no script",                                                                          \
    "scripted assist actions of the game window: \"count:action\" separated by ';', the count in host-service "        \
    "steps, the action fast_on, fast_off, rewind, saveN or loadN (N 1 to 10)")                                         \
  X(GBAKILN_DEMO_INPUT, Text, "unset", "drive the windowless run with this scripted input pattern")                    \
  X(GBAKILN_BOSS_STRATEGY, Text, "\"golem_attempt\"", "boss pattern of the scripted demo input")                       \
  X(GBAKILN_FRAME_PHASE, Path, "unset", "write the per-frame phase timing CSV to this file")                           \
  X(GBAKILN_FRAMEDUMP_DIR, Path, "unset", "windowed runs write each presented frame as a PNG into this folder")        \
  X(GBAKILN_FRAMEDUMP_START, Number, "0", "first frame number of the PNG frame dumps")                                 \
  X(GBAKILN_FRAMEDUMP_COUNT, Decimal, "200", "frames dumped before the session ends")                                  \
  X(GBAKILN_WINDOW_CAPTURE, Path, "unset", "windowed runs write the picture the window showed last as a PNG at exit")  \
  /* Exit dumps */                                                                                                     \
  X(GBAKILN_MISS_FRAG, Path, "the null device (set at start-up)",                                                      \
    "file of the dispatch-miss proposals written at exit; removed at process exit")                                    \
  X(GBAKILN_COVERAGE_JSON, Path, "the null device (set at start-up)",                                                  \
    "file of the coverage JSON written at exit; removed at process exit")                                              \
  X(GBAKILN_FP_SAVE, Path, "unset", "write the instruction fingerprint ring to this file at exit")                     \
  X(GBAKILN_IRQ_LOG, Path, "unset", "write the interrupt log to this file at exit")                                    \
  X(GBAKILN_SWI_LOG, Path, "unset",                                                                                    \
    "log software interrupts (on when set at all, read at the first one) and write the log to this file at exit")      \
  X(GBAKILN_IWRAM_DUMP, Path, "unset", "write the 32 KiB of IWRAM to this file at exit")                               \
  X(GBAKILN_EWRAM_DUMP, Path, "unset", "write the 256 KiB of EWRAM to this file at exit")                              \
  X(GBAKILN_VRAM_DUMP, Path, "unset", "write the 96 KiB of VRAM to this file at exit")                                 \
  X(GBAKILN_PAL_DUMP, Path, "unset", "write the 1 KiB of palette RAM to this file at exit")                            \
  X(GBAKILN_MMIO_DUMP, Path, "unset",                                                                                  \
    "capture I/O register writes and write them as CSV to this file at exit (when non-empty)")                         \
  /* Runtime */                                                                                                        \
  X(GBAKILN_EXACT, Flag, "off",                                                                                        \
    "developer switch: every speed shortcut off (fast stretches, in-line memory accesses, kept event times, deferred " \
    "sound, idle shortcuts, line cache) and the base build of the scanline engine; read once")                         \
  X(GBAKILN_IDLE_ELISION, UnlessZero, "on", "skip the guest's idle loops; read at program start")                      \
  X(GBAKILN_VCOUNT_SPIN_ELISION, UnlessZero, "on", "skip loops that spin on VCOUNT; read at the first loop")           \
  X(GBAKILN_YIELD_ON_VBLANK, UnlessZero, "on", "generated code returns to the session at each new VBlank; read once")  \
  X(GBAKILN_PRESENT_IN_PLACE_CALL_DEPTH, Number, "512",                                                                \
    "call-return depth 1 to 1023 at which present-in-place unwinds to the session; read once")                         \
  X(GBAKILN_ABORT_ON_IRQ_DEPTH, Number, "0 (host stack only)", "stop the run at this interrupt depth; read once")      \
  X(GBAKILN_HANG_WATCHDOG, Flag, "\"0\" (set at start-up)",                                                            \
    "dump the guest state once when it neither halts nor advances for a few seconds; read at program start")           \
  X(GBAKILN_HANG_SECONDS, Decimal, "4", "seconds without progress before the hang watchdog trips; read once")          \
  X(GBAKILN_PHASE_PROF, Text, "off",                                                                                   \
    "profile the time spent compositing lines; on when set and not exactly \"0\" (empty counts as on)")                \
  X(GBAKILN_SAMPLE, Presence, "off", "sample the guest program counter every 250 microseconds and report at exit")     \
  X(GBAKILN_SAMPLE_LIVE_SECONDS, Number, "no live reports", "also report the samples every N seconds")                 \
  X(GBAKILN_CYC_LO, Number, "0", "lower bound of the cycle window the cycle probe prints; read at the first probe")    \
  X(GBAKILN_CYC_HI, Number, "0", "upper bound of the cycle window the cycle probe prints; read at program start")      \
  /* Widescreen developer probes (guest addresses in C notation) */                                                    \
  X(GBAKILN_WS_PROBE_PAINTCELL, Number, "probe unarmed",                                                               \
    "block-draw routine whose calls the tilemap provenance probe watches; arms the probe")                             \
  X(GBAKILN_WS_PROBE_ROAMVIEW, Number, "0", "camera record the provenance probe reports")                              \
  X(GBAKILN_WS_PROBE_GPULSE, Number, "0", "main-state record whose frame callback the provenance probe reports")       \
  X(GBAKILN_WS_PROBE_ROAMTICK, Number, "0", "roaming-state frame callback of the provenance probe")                    \
  X(GBAKILN_WS_PROBE_DUMP, Path, "unset", "write the provenance probe's report to this file at exit (when non-empty)") \
  X(GBAKILN_WS_SIDECAR, Number, "off", "arm the widescreen sidecar when non-zero")                                     \
  X(GBAKILN_WS_SC_PAINTCELL, Number, "sidecar unarmed", "block-draw routine the sidecar calls; required")              \
  X(GBAKILN_WS_SC_TILEMAP_PTRS, Number, "sidecar unarmed", "the three tilemap-buffer pointers; required")              \
  X(GBAKILN_WS_SC_MAPHEADER, Number, "0", "word passed to the block-draw routine in r0; the active fill needs it")     \
  X(GBAKILN_WS_SC_GPULSE, Number, "0", "main-state record of the sidecar")                                             \
  X(GBAKILN_WS_SC_ROAMTICK, Number, "0", "roaming-state frame callback of the sidecar")                                \
  X(GBAKILN_WS_SC_ACTIVE, Flag, "off", "sidecar active mode: fill the margins itself; read again by its report")       \
  X(GBAKILN_WS_SC_LOGPCELL, Flag, "off", "log the draws the sidecar watches")                                          \
  X(GBAKILN_WS_SC_CURCOORDS, Number, "0", "player's block coordinates; the active fill needs them")                    \
  X(GBAKILN_WS_SC_CENTERX, Number, "the built-in centre", "replaces the sidecar's centre column when non-zero")        \
  X(GBAKILN_WS_SC_CENTERY, Number, "the built-in centre", "replaces the sidecar's centre row when non-zero")           \
  X(GBAKILN_WS_SC_C2X, Number, "the built-in centre", "replaces the sidecar's second centre column when non-zero")     \
  X(GBAKILN_WS_SC_C2Y, Number, "the built-in centre", "replaces the sidecar's second centre row when non-zero")        \
  X(GBAKILN_WS_SC_DUMP, Path, "unset", "write the sidecar's verify report to this file at exit (when non-empty)")      \
  /* Trace ring and its abort triggers */                                                                              \
  X(GBAKILN_RUNTIME_TRACE, Flag, "off", "record the runtime trace ring (also on with any abort trigger below)")        \
  X(GBAKILN_INSN_TRACE, Flag, "off", "record the instruction fingerprint ring; read by each trace reset")              \
  X(GBAKILN_ABORT_ON_BIOS_WRITE, Presence, "off", "abort at a traced write into the BIOS region")                      \
  X(GBAKILN_ABORT_ON_MEM_WRITE_ADDR, Number, "no trigger", "abort at a traced write to this address")                  \
  X(GBAKILN_ABORT_ON_MEM_WRITE_MIN_FRAME, Number, "0", "the write-address trigger waits for this many VBlanks")        \
  X(GBAKILN_ABORT_ON_MEM_WRITE_VALUE, Number, "any value", "the write-address trigger needs this value")               \
  X(GBAKILN_ABORT_ON_MEM_READ_HIGH, Presence, "off", "abort at a traced read at or above 0x0E000000")                  \
  X(GBAKILN_ABORT_AFTER_BRANCHES, Number, "no trigger", "abort at the traced branch after N branches")                 \
  X(GBAKILN_ABORT_ON_BRANCH_PC, Number, "no trigger", "abort at a traced branch from this address")                    \
  X(GBAKILN_TRACE_DUMP_DEPTH, Number, "160 (512 for a dispatch miss)",                                                 \
    "trace events printed by the write-address trigger and the dispatch-miss trace")                                   \
  X(GBAKILN_TRACE_ON_DISPATCH_MISS, Text, "off",                                                                       \
    "print the trace at the first miss of this address (a number), or of every address with \"1\"; read at "           \
    "each miss")                                                                                                       \
  /* Self-heal */                                                                                                      \
  X(GBAKILN_SELFHEAL_RECOMPILE, Text, "\"0\" (set at start-up)",                                                       \
    "compile missed guest code into overlays at run time; off when unset, empty, \"0\", \"false\" or \"off\"")         \
  X(GBAKILN_SELFHEAL_VERBOSE, Flag, "off", "one line per dispatch miss and per healed address; read at each use")      \
  X(GBAKILN_HEAL_BACKEND, Text, "chosen from what is installed", "overlay compiler: gcc, tcc or auto-no-gcc")          \
  X(GBAKILN_HEAL_CACHE, Path, "the session's cache folder", "base folder of the overlay cache")                        \
  X(GBAKILN_HEAL_TCC, Path, "the bundled TCC, else tcc", "TCC compiler of the overlays")                               \
  X(GBAKILN_HEAL_CXX, Path, "g++", "C++ compiler of the overlays")                                                     \
  X(GBAKILN_HEAL_COMPILE_TIMEOUT_MS, Decimal, "120000", "milliseconds an overlay compile may take")                    \
  X(GBAKILN_RAM_OVERLAY_HEAL, Flag, "off", "also compile missed code in EWRAM and IWRAM, from a copy of that RAM")     \
  X(GBAKILN_SYNC_OVERLAY_HEAL, Flag, "off", "compile overlays on the guest thread instead of the worker")              \
  X(GBAKILN_MISS_EWRAM_DUMP, Path, "unset", "write EWRAM to this file at the first dispatch miss there")               \
  X(GBAKILN_MISS_IWRAM_DUMP, Path, "unset", "write IWRAM to this file at the first dispatch miss there")               \
  X(PATH, Text, "no search path",                                                                                      \
    "the system's program search path, looked through for a C++ compiler and the desktop file picker")                 \
  /* Code generator */                                                                                                 \
  X(GBAKILN_NO_JT, Presence, "off", "switch jump-table recognition off in the function finder; read once")             \
  X(GBAKILN_JT_REPORT, Presence, "off", "print one line per jump table the function finder considers; read once")      \
  /* Game window */                                                                                                    \
  X(GBAKILN_SAFE_INSETS, Text, "all 0",                                                                                \
    "safe insets \"left,top,right,bottom\" in drawable pixels; negatives become 0; read when the window opens")        \
  X(GBAKILN_TOUCH_DPI, Decimal, "the display's DPI, else 96", "DPI of the touch pad, taken when at least 40")          \
  X(GBAKILN_TOUCH_CONTROLS, Flag, "touch pad off",                                                                     \
    "the on-screen touch pad exists (on) or not (off); read when the window opens")                                    \
  X(GBAKILN_VSYNC, Flag, "off", "ask for a vertically synchronised renderer")                                          \
  X(GBAKILN_NO_VSYNC, Flag, "off", "veto GBAKILN_VSYNC")                                                               \
  X(GBAKILN_PRESENT_CADENCE, Flag, "off", "record the presentation cadence")                                           \
  X(GBAKILN_PRESENT_CADENCE_DUMP, Path, "\"_present_cadence.csv\"", "file of the presentation cadence CSV")            \
  X(GBAKILN_AUDIO_DIRECT, Flag, "off", "queue audio to SDL directly instead of through the resampling bridge")         \
  X(GBAKILN_AUDIO_DEVICE, Text, "the default device", "name of the playback device to open")                           \
  X(GBAKILN_AUDIO_PROBE, Flag, "off", "list the playback devices and print audio statistics lines")                    \
  X(GBAKILN_SCREEN, Text, "the screen option, else raw", "screen colour model by name; overrides the option")          \
  X(GBAKILN_FORCE_DRAWABLE, Text, "the window's size",                                                                 \
    "\"WxH\" with both positive: the drawable size reported instead of the window's; read once")                       \
  X(SDL_VIDEODRIVER, Text, "SDL chooses",                                                                              \
    "SDL's video driver; when set, a game window opens even on an off-screen driver")                                  \
  /* Launcher */                                                                                                       \
  X(HWY_SCRIPT, Text, "no script", "automation script of the launcher: commands separated by ';', one run per frame")  \
  X(HWY_TEST_HIDDEN, Presence, "off", "with HWY_SCRIPT set, the launcher window opens hidden")                         \
  X(HWY_FORCE_USABLE_BOUNDS, Text, "the display's usable area",                                                        \
    "\"WxH\" with both positive: the usable display area the launcher window is fitted to")                            \
  X(HWY_FORCE_SCALE, Text, "the display's scale", "launcher scale, a number above 1 and at most 4")                    \
  X(PSX_LAUNCHER_BOOT_TIMING, Flag, "HWY_BOOT_TIMING decides", "print the launcher's start-up timing marks")           \
  X(HWY_BOOT_TIMING, Flag, "off",                                                                                      \
    "print the launcher's start-up timing marks, when PSX_LAUNCHER_BOOT_TIMING is unset or empty")                     \
  X(KILN_UI_PICKER_SELFTEST, Text, "off",                                                                              \
    "run the file-picker self-test instead of the launcher; off when empty, \"0\" or \"false\"")                       \
  X(HWY_NAV_ALWAYS, Flag, "off", "the launcher's keyboard navigation cursor is always shown")                          \
  X(HWY_SMOKE_FRAMES, Decimal, "no limit", "the launcher draws this many frames and then closes")                      \
  X(HOME, Path, "no home folder", "the user's home folder, where the built-in file browser starts and \"Home\" goes")  \
  X(KILN_DISC_HINT, Path, "unset", "a file where the launcher's game picker starts when no game is chosen")            \
  X(KILN_APPIMAGE_PATH, Path, "unset", "its folder is where the built-in file browser starts when nothing else says")  \
  /* Devices */                                                                                                        \
  X(GBAKILN_LOG_UNMAPPED, Presence, "off", "print every access to an unmapped address")                                \
  X(GBAKILN_VERBOSE_IO_WARNINGS, Flag, "off", "print each distinct unhandled I/O access, at most 64; read once")       \
  X(GBAKILN_MMIO_CAP, Flag, "off", "capture I/O register writes in a ring; read once")                                 \
  X(GBAKILN_DMA_WATCH_ADDR, Number, "no watch", "print every DMA unit written to this destination; read once")         \
  X(GBAKILN_AUDIO_FIFO_TRACE, Flag, "off", "record the sound FIFO steps for the debugging service; read once")         \
  X(GBAKILN_AUDIO_SHADOW, Text, "the session's default",                                                               \
    "sound-driver shadow mixer: on when set to anything but exactly \"0\" and the driver was found")                   \
  X(GBAKILN_SAVE_LOG, Presence, "off", "print SRAM configuration and the first 40 SRAM writes")                        \
  X(GBAKILN_FLASH_LOG, Presence, "off", "print the first 32 Flash writes")                                             \
  X(GBAKILN_FLASH_DUMB, Presence, "off", "Flash reads as 0xFF and ignores writes")                                     \
  X(GBAKILN_FLASH_ID, Text, "the chip's own", "Flash identification bytes as \"manufacturer/device\" in hexadecimal")  \
  X(GBAKILN_GYRO_TEST, Text, "no offset", "gyro reading: \"sweep\", or a fixed offset (a number, clamped)")            \
  X(KILN_RTC_EPOCH, Decimal, "the host clock", "the cartridge clock stands at these seconds since 1970")               \
  X(KILN_RTC_OFF, Presence, "off", "no cartridge clock")                                                               \
  X(KILN_TRACE_RTC, Presence, "off", "print the cartridge clock's commands")                                           \
  X(KILN_SOLAR_OFF, Presence, "off", "no light sensor")                                                                \
  X(KILN_SOLAR_FIXED, Number, "the host's brightness", "light level 0 to 255 the light sensor reports")

// One name per switch, in table order: switches::GBAKILN_SAVE_LOG, ...
enum Id : uint16_t {
// Keeps the name of each row and drops the other three arguments, so a row becomes one enumerator
// and a comma. The last comma is why kCount can follow the table directly. Here the name is a real
// identifier and subject to macro replacement, unlike in the string table, where it is only
// quoted. Short rows such as PATH and HOME would therefore clash with a macro of the same name
// defined before this header is included.
#define GK_SWITCH_ID(name, kind, unset, meaning) name,
  // The enumerators count up from 0 in row order: GBAKILN_NO_LAUNCHER is 0,
  // GBAKILN_ENABLE_TEST_INPUT is 1, and kCount ends up as the number of rows. A row inserted in
  // the middle shifts every Id after it, so the numbers are good only within one build and should
  // not be stored or sent elsewhere. Listing a name twice does not compile, because the enumerator
  // would be defined twice. The enum is unscoped so that an Id converts to an array index without
  // a cast.
  GK_SWITCH_TABLE(GK_SWITCH_ID)
#undef GK_SWITCH_ID
      kCount
};

// Describes one switch but does not hold its value: the strings read from the environment live in
// a separate array under the same index. The rows are filled by position, in the order name, kind,
// unset text, meaning, so moving a field here requires the same change in GK_SWITCH_INFO. The
// three pointers refer to string literals, which live as long as the program. The table can
// therefore be a compile-time constant, and a copied Info stays usable without owning anything.
struct Info {
  // The enumerator's own spelling, made by quoting the row's first argument. The same string is
  // passed to getenv and printed in the reference, so renaming an enumerator renames the variable
  // users have to set, and an existing setting under the old name is then no longer read.
  const char* name;
  // Consulted in two places: number() picks base 10 for Decimal and automatic detection otherwise,
  // and the reference prints it as the "read as" column. is_set, is_on and is_on_unless_zero do
  // not look at it. Calling is_on for a Presence switch compiles and applies the Flag rule, so "0"
  // would read as off although the reference promises on. The function called and the kind in the
  // row have to be kept in agreement by hand.
  Kind kind;
  // Text for the reader of the reference, not a default that gets applied. The row of
  // GBAKILN_FRAMEDUMP_COUNT says "200", yet number() returns nullopt while the variable is unset,
  // and the code that asks has to supply the 200 itself. Changing such a default means changing
  // both places. Editing this string alone alters the printed table and nothing in the program's
  // behaviour.
  const char* when_unset;
  // Printed unescaped as the last cell of a Markdown table row, so a vertical bar or a line break
  // in it would split the row. Long meanings are written as several adjacent literals, which the
  // compiler joins with nothing between them; each piece but the last therefore ends with its own
  // space. A changed meaning also calls for printing docs/switches.md again.
  const char* meaning;
};

// The table, in order.
std::span<const Info> table();
// Returns the row at index id without a range check, so id must be one of the named switches;
// kCount lies one past the end. The reference points into constant storage: it stays valid for the
// whole process, and reload does not touch it. It tells how a switch is described, for example
// that GBAKILN_EXACT is a Flag, and not how it is set; for that, ask value or one of the functions
// built on it.
const Info& info(Id id);

// The value as read, nullopt when the variable is not set.
const std::optional<std::string>& value(Id id);
// Set at all, whatever the value.
bool is_set(Id id);
// Set, non-empty and not starting with '0'.
bool is_on(Id id);
// Not exactly "0"; on when unset.
bool is_on_unless_zero(Id id);
// A number in C notation (decimal for Kind::Decimal); nullopt when unset,
// empty, not a number or out of range. Trailing text is ignored.
std::optional<long long> number(Id id);

// GBAKILN_EXACT, read at the first call and kept for the process: the
// developer switch that turns every speed shortcut off, so that a run
// shows what the plain steps give (docs/architecture.md lists the guards).
bool exact_mode();

// Reads every switch from the environment again. Not while other threads may
// be asking for switches.
void reload();

// The reference table as Markdown (docs/switches.md).
std::string reference_markdown();

}  // namespace gbakiln::switches
