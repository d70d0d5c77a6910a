// The contract with a host's mod system: the callback table the host fills
// and the fixed-layout records its calls fill, and the rules that decide
// from those records alone which features and packages the mod screens
// list. The layouts are fixed byte for byte (checked in mod_filters.cpp)
// because hosts built apart fill them by position.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A name inside an author text that links to a URL; counts only when both
// are non-empty (320 bytes).
typedef struct KilnLauncherCModAuthorLink {
  char name[64];
  char url[256];
} KilnLauncherCModAuthorLink;

// One installed package (4,148 bytes).
typedef struct KilnLauncherCModPackage {
  char id[96];
  char version[32];
  char display_name[128];
  char author[96];
  KilnLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_label[128];
  char source_url[256];
  char warning[256];
  int32_t enabled;
  int32_t option_count;
  int32_t removable;
  int32_t warning_flag;
} KilnLauncherCModPackage;

// One feature inside a package (4,412 bytes).
typedef struct KilnLauncherCModFeature {
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char title[128];
  char author[96];
  KilnLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_label[128];
  char source_url[256];
  char group[96];
  char warning[256];
  int32_t enabled;
  int32_t option_count;
  int32_t warning_flag;
  int32_t camera_controls;
  int32_t concealed;
  int32_t stability;  // 0 normal, 1 experimental, 2 developer
} KilnLauncherCModFeature;

// One option of a package or a feature (1,128 bytes).
typedef struct KilnLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[256];
  int32_t kind;  // 0 on/off, 1 choice, 2 integer, 3 text
  int32_t reserved;
  int64_t min;
  int64_t max;
  int64_t step;  // below 1 means 1
  int32_t choice_count;
  int32_t disabled;
} KilnLauncherCModOption;

// One choice of a choice option (256 bytes).
typedef struct KilnLauncherCModChoice {
  char value[128];
  char label[128];  // empty: show the value
} KilnLauncherCModChoice;

// One installed version of a package (40 bytes).
typedef struct KilnLauncherCModVersion {
  char text[32];
  int32_t current;
  int32_t reserved;
} KilnLauncherCModVersion;

// A file or folder a feature needs (2,344 bytes).
typedef struct KilnLauncherCModFileSlot {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  char patterns[256];  // comma-separated
  int32_t required;
  int32_t verified;
  char kind[64];  // "directory" or "folder" choose a folder
} KilnLauncherCModFileSlot;

// A validation result or a package that failed to load (900 bytes).
typedef struct KilnLauncherCModDiagnostic {
  int32_t severity;  // 2 is an error
  char resource[192];
  char message[384];
  char item_a[96];
  char item_b[224];
} KilnLauncherCModDiagnostic;

// The host's mod system. Every call gets the user pointer first; int results
// are non-zero for success. A record passed back starts with its id text, so
// a record pointer also serves as its id.
typedef struct KilnLauncherCModCallbacks {
  void* user;
  int (*package_count)(void* user);
  int (*get_package)(void* user, int index, KilnLauncherCModPackage* out);
  int (*get_package_option)(void* user, const KilnLauncherCModPackage* package, int index, KilnLauncherCModOption* out);
  int (*get_package_option_choice)(void* user, const KilnLauncherCModPackage* package,
                                   const KilnLauncherCModOption* option, int index, KilnLauncherCModChoice* out);
  int (*version_count)(void* user, const KilnLauncherCModPackage* package);
  int (*get_version)(void* user, const KilnLauncherCModPackage* package, int index, KilnLauncherCModVersion* out);
  int (*install_package)(void* user, const char* path);
  int (*remove_package)(void* user, const KilnLauncherCModPackage* package, const char* version);
  int (*set_package_enabled)(void* user, const KilnLauncherCModPackage* package, int enabled);
  int (*select_version)(void* user, const KilnLauncherCModPackage* package, const KilnLauncherCModVersion* version);
  int (*set_package_option)(void* user, const KilnLauncherCModPackage* package, const KilnLauncherCModOption* option,
                            const char* value);
  int (*apply)(void* user, const char* rom_path);
  const char* (*error_text)(void* user);
  int (*feature_count)(void* user);
  int (*get_feature)(void* user, int index, KilnLauncherCModFeature* out);
  int (*get_feature_option)(void* user, const char* package_id, const KilnLauncherCModFeature* feature, int index,
                            KilnLauncherCModOption* out);
  int (*get_feature_option_choice)(void* user, const char* package_id, const KilnLauncherCModFeature* feature,
                                   const KilnLauncherCModOption* option, int index, KilnLauncherCModChoice* out);
  int (*set_feature_enabled)(void* user, const char* package_id, const char* feature_id, int enabled);
  int (*set_feature_option)(void* user, const char* package_id, const KilnLauncherCModFeature* feature,
                            const KilnLauncherCModOption* option, const char* value);
  int (*validation_count)(void* user, const char* package_id, const KilnLauncherCModFeature* feature);
  int (*get_validation_entry)(void* user, const char* package_id, const KilnLauncherCModFeature* feature, int index,
                              KilnLauncherCModDiagnostic* out);
  const char* package_file_extension;    // null or empty: ".psxcrate"
  const char* package_file_description;  // null or empty: "PSXKiln mod package (.psxcrate)"
  int (*apply_lobby_mods)(void* user, const char* rom_path);
  int (*file_slot_count)(void* user, const char* package_id, const KilnLauncherCModFeature* feature);
  int (*get_file_slot)(void* user, const char* package_id, const KilnLauncherCModFeature* feature, int index,
                       KilnLauncherCModFileSlot* out);
  int (*set_file_slot)(void* user, const char* package_id, const char* feature_id, const char* slot_id,
                       const char* path);
  int (*broken_package_count)(void* user);
  int (*broken_package_query)(void* user, int index, KilnLauncherCModDiagnostic* out);
  int32_t concealment_active;
  int32_t reserved;
} KilnLauncherCModCallbacks;

// 1 when the feature is concealed and the table's concealment is active.
int32_t launcher_mod_feature_concealed(const KilnLauncherCModCallbacks* table, const KilnLauncherCModFeature* feature);
// 1 when the mod screens list the feature.
int32_t launcher_mod_feature_listed(const KilnLauncherCModCallbacks* table, const KilnLauncherCModFeature* feature);
// 0 only while concealment hides every feature of the package.
int32_t launcher_mod_package_listed(const KilnLauncherCModCallbacks* table, const char* package_id);
// The number of features the mod screens list.
int32_t launcher_mod_listed_feature_count(const KilnLauncherCModCallbacks* table);

// Where a host places its mod table: the next launcher runs of this process
// start with it in their model (null: none, the default).
void kiln_launcher_set_mod_callbacks(const KilnLauncherCModCallbacks* table);
const KilnLauncherCModCallbacks* kiln_launcher_mod_callbacks(void);

#ifdef __cplusplus
}
#endif
