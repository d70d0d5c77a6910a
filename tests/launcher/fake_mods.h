// A host mod system for the tests: features, packages, options and
// versions kept in vectors, every call recorded, and switches that make a
// call fail.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/mod_filters.h"

namespace lt {

// Holds the state behind a mod callback table so that launcher code can run against it in a test.
// The constructor fills table with captureless functions that turn the user pointer back into this
// object, so the launcher reads through table while the test edits the vectors directly. Indexed
// queries copy one record out and return 0 when the index is out of range. Calls that act append a
// line of text to calls before they decide their result, so a refused call is recorded too; the
// queries leave no line there.
struct FakeMods {
  struct Feature {
    KilnLauncherCModFeature rec;
    std::vector<KilnLauncherCModOption> options;
  };
  struct Package {
    KilnLauncherCModPackage rec;
    std::vector<KilnLauncherCModOption> options;
    std::vector<KilnLauncherCModVersion> versions;
  };
  std::vector<Feature> features;
  std::vector<Package> packages;
  // One list serves the options of packages and features alike, because both choice slots end in
  // choice(), which looks at the index alone.
  std::vector<KilnLauncherCModChoice> choices;
  std::vector<KilnLauncherCModDiagnostic> broken;
  std::vector<KilnLauncherCModDiagnostic> validation;  // of every feature
  std::vector<KilnLauncherCModFileSlot> slots;         // of every feature
  bool fail_set_slot = false;
  std::vector<std::string> calls;
  std::string error;
  // Just one call is refused: with 2, the first two calls succeed, the third returns 0 and the
  // fourth succeeds again. With 0 the very first call fails, and a negative value turns the switch
  // off.
  int refuse_enable_after = -1;  // set_feature_enabled calls that succeed before one fails
  // Moves only while refuse_enable_after is 0 or more, because the check on that switch comes
  // first and short-circuits the increment.
  int enable_calls = 0;
  bool fail_get_feature = false;
  bool fail_apply = false;
  bool fail_install = false;
  KilnLauncherCModCallbacks table{};

  FakeMods() {
    table.user = this;
    table.package_count = [](void* u) { return static_cast<int>(self(u)->packages.size()); };
    table.get_package = [](void* u, int i, KilnLauncherCModPackage* out) {
      FakeMods* s = self(u);
      if (i < 0 || i >= static_cast<int>(s->packages.size())) return 0;
      *out = s->packages[i].rec;
      // The count comes from the vector, so a test adds options to the package and need not keep
      // rec.option_count in step.
      out->option_count = static_cast<int32_t>(s->packages[i].options.size());
      return 1;
    };
    table.get_package_option = [](void* u, const KilnLauncherCModPackage* p, int i, KilnLauncherCModOption* out) {
      // The caller holds a copy of the record, so the package is found again by its id; an id that
      // has since been removed gives 0.
      Package* pk = self(u)->package(p->id);
      if (!pk || i < 0 || i >= static_cast<int>(pk->options.size())) return 0;
      *out = pk->options[i];
      return 1;
    };
    table.get_package_option_choice = [](void* u, const KilnLauncherCModPackage*, const KilnLauncherCModOption*, int i,
                                         KilnLauncherCModChoice* out) { return self(u)->choice(i, out); };
    table.version_count = [](void* u, const KilnLauncherCModPackage* p) {
      Package* pk = self(u)->package(p->id);
      return pk ? static_cast<int>(pk->versions.size()) : 0;
    };
    table.get_version = [](void* u, const KilnLauncherCModPackage* p, int i, KilnLauncherCModVersion* out) {
      Package* pk = self(u)->package(p->id);
      if (!pk || i < 0 || i >= static_cast<int>(pk->versions.size())) return 0;
      *out = pk->versions[i];
      return 1;
    };
    table.install_package = [](void* u, const char* path) {
      FakeMods* s = self(u);
      s->calls.push_back(std::string("install ") + path);
      return s->fail_install ? 0 : 1;
    };
    // Erases the first package whose id matches and returns at once, since the erase shifts the
    // later elements. The version is recorded but plays no part in the match, and an unknown id
    // returns 0 with the call still recorded.
    table.remove_package = [](void* u, const KilnLauncherCModPackage* p, const char* version) {
      FakeMods* s = self(u);
      s->calls.push_back(std::string("remove ") + p->id + " " + version);
      for (size_t i = 0; i < s->packages.size(); ++i) {
        if (std::strcmp(s->packages[i].rec.id, p->id) == 0) {
          s->packages.erase(s->packages.begin() + static_cast<long>(i));
          return 1;
        }
      }
      return 0;
    };
    table.set_package_enabled = [](void* u, const KilnLauncherCModPackage* p, int on) {
      FakeMods* s = self(u);
      s->calls.push_back(std::string("package ") + p->id + (on ? " on" : " off"));
      // An unknown id changes nothing, yet the call still reports success.
      if (Package* pk = s->package(p->id)) pk->rec.enabled = on;
      return 1;
    };
    // Records the choice and leaves rec.version as it was, so a test checks the selection through
    // calls.
    table.select_version = [](void* u, const KilnLauncherCModPackage* p, const KilnLauncherCModVersion* v) {
      FakeMods* s = self(u);
      s->calls.push_back(std::string("version ") + p->id + " " + v->text);
      return 1;
    };
    table.set_package_option = [](void* u, const KilnLauncherCModPackage* p, const KilnLauncherCModOption* o,
                                  const char* value) {
      FakeMods* s = self(u);
      s->calls.push_back(std::string("package option ") + p->id + " " + o->id + "=" + value);
      return 1;
    };
    table.apply = [](void* u, const char* rom) {
      FakeMods* s = self(u);
      // A null rom is written as "(null)", because appending a null pointer to a std::string is
      // undefined.
      s->calls.push_back(std::string("apply ") + (rom ? rom : "(null)"));
      return s->fail_apply ? 0 : 1;
    };
    // The pointer leads into error itself and holds until that string is changed or this object is
    // destroyed.
    table.error_text = [](void* u) { return self(u)->error.c_str(); };
    table.feature_count = [](void* u) { return static_cast<int>(self(u)->features.size()); };
    table.get_feature = [](void* u, int i, KilnLauncherCModFeature* out) {
      FakeMods* s = self(u);
      if (s->fail_get_feature || i < 0 || i >= static_cast<int>(s->features.size())) return 0;
      *out = s->features[i].rec;
      out->option_count = static_cast<int32_t>(s->features[i].options.size());
      return 1;
    };
    table.get_feature_option = [](void* u, const char*, const KilnLauncherCModFeature* f, int i,
                                  KilnLauncherCModOption* out) {
      Feature* ft = self(u)->feature(f->id);
      if (!ft || i < 0 || i >= static_cast<int>(ft->options.size())) return 0;
      *out = ft->options[i];
      return 1;
    };
    table.get_feature_option_choice = [](void* u, const char*, const KilnLauncherCModFeature*,
                                         const KilnLauncherCModOption*, int i,
                                         KilnLauncherCModChoice* out) { return self(u)->choice(i, out); };
    table.set_feature_enabled = [](void* u, const char* pkg, const char* id, int on) {
      FakeMods* s = self(u);
      // Gives, for example, "enable pack/hud on" for package pack and feature hud. The line is
      // added before the refusal check, so the refused attempt is in the list as well.
      s->calls.push_back(std::string("enable ") + pkg + "/" + id + (on ? " on" : " off"));
      if (s->refuse_enable_after >= 0 && s->enable_calls++ == s->refuse_enable_after) return 0;
      // The lookup goes by feature id alone; where two packages share a feature id, the one added
      // first is switched.
      if (Feature* f = s->feature(id)) f->rec.enabled = on;
      return 1;
    };
    // The new value goes into calls and not into the feature's options, so get_feature_option
    // keeps returning the value the test stored.
    table.set_feature_option = [](void* u, const char*, const KilnLauncherCModFeature* f,
                                  const KilnLauncherCModOption* o, const char* value) {
      FakeMods* s = self(u);
      s->calls.push_back(std::string("option ") + f->id + " " + o->id + "=" + value);
      return 1;
    };
    table.validation_count = [](void* u, const char*, const KilnLauncherCModFeature*) {
      return static_cast<int>(self(u)->validation.size());
    };
    table.get_validation_entry = [](void* u, const char*, const KilnLauncherCModFeature*, int i,
                                    KilnLauncherCModDiagnostic* out) {
      FakeMods* s = self(u);
      if (i < 0 || i >= static_cast<int>(s->validation.size())) return 0;
      *out = s->validation[i];
      return 1;
    };
    table.file_slot_count = [](void* u, const char*, const KilnLauncherCModFeature*) {
      return static_cast<int>(self(u)->slots.size());
    };
    table.get_file_slot = [](void* u, const char*, const KilnLauncherCModFeature*, int i,
                             KilnLauncherCModFileSlot* out) {
      FakeMods* s = self(u);
      if (i < 0 || i >= static_cast<int>(s->slots.size())) return 0;
      *out = s->slots[i];
      return 1;
    };
    table.set_file_slot = [](void* u, const char* pkg, const char* feature, const char* slot, const char* path) {
      FakeMods* s = self(u);
      s->calls.push_back(std::string("slot ") + pkg + "/" + feature + "/" + slot + "=" + path);
      return s->fail_set_slot ? 0 : 1;
    };
    table.broken_package_count = [](void* u) { return static_cast<int>(self(u)->broken.size()); };
    table.broken_package_query = [](void* u, int i, KilnLauncherCModDiagnostic* out) {
      FakeMods* s = self(u);
      if (i < 0 || i >= static_cast<int>(s->broken.size())) return 0;
      *out = s->broken[i];
      return 1;
    };
  }
  // A copy would carry a table whose user pointer still leads to the first object, so copying is
  // ruled out.
  FakeMods(const FakeMods&) = delete;
  FakeMods& operator=(const FakeMods&) = delete;

  static FakeMods* self(void* u) { return static_cast<FakeMods*>(u); }
  // The pointer leads into the vector and is valid until features grows or shrinks. With duplicate
  // ids the first match wins.
  Feature* feature(const char* id) {
    for (Feature& f : features)
      if (std::strcmp(f.rec.id, id) == 0) return &f;
    return nullptr;
  }
  Package* package(const char* id) {
    for (Package& p : packages)
      if (std::strcmp(p.rec.id, id) == 0) return &p;
    return nullptr;
  }
  int choice(int i, KilnLauncherCModChoice* out) {
    if (i < 0 || i >= static_cast<int>(choices.size())) return 0;
    *out = choices[i];
    return 1;
  }

  // Builds the record and returns a reference to the stored copy, so the test can go on to add
  // options to it. Another add_feature may move the vector's elements, so finish with one
  // reference before adding the next feature. Text longer than its field is cut to fit, and the
  // "%s" format keeps a percent sign in a title literal.
  Feature& add_feature(const char* id, const char* title, const char* group, const char* package = "pack",
                       int enabled = 1) {
    Feature f{};
    std::snprintf(f.rec.id, sizeof f.rec.id, "%s", id);
    std::snprintf(f.rec.title, sizeof f.rec.title, "%s", title);
    std::snprintf(f.rec.group, sizeof f.rec.group, "%s", group);
    std::snprintf(f.rec.package_id, sizeof f.rec.package_id, "%s", package);
    std::snprintf(f.rec.package_name, sizeof f.rec.package_name, "%s", "Pack");
    f.rec.enabled = enabled;
    features.push_back(f);
    return features.back();
  }
  // The package starts enabled and removable, with no options or versions. The returned reference
  // can dangle after the next add_package or a remove_package call.
  Package& add_package(const char* id, const char* name, const char* version = "1.0") {
    Package p{};
    std::snprintf(p.rec.id, sizeof p.rec.id, "%s", id);
    std::snprintf(p.rec.display_name, sizeof p.rec.display_name, "%s", name);
    std::snprintf(p.rec.version, sizeof p.rec.version, "%s", version);
    p.rec.enabled = 1;
    p.rec.removable = 1;
    packages.push_back(p);
    return packages.back();
  }
};

// Builds an option by value, to be pushed into the options of a feature or package. Fields not set
// here keep their zero value, so a test that needs them sets them on the result.
inline KilnLauncherCModOption mod_option(const char* id, const char* label, int kind, const char* value,
                                         const char* group = "") {
  KilnLauncherCModOption o{};
  std::snprintf(o.id, sizeof o.id, "%s", id);
  std::snprintf(o.label, sizeof o.label, "%s", label);
  std::snprintf(o.value, sizeof o.value, "%s", value);
  std::snprintf(o.group, sizeof o.group, "%s", group);
  o.kind = kind;
  return o;
}

}  // namespace lt
