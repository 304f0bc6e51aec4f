#pragma once
// A suite over image files that one script of tools/ makes for the whole suite, in a folder of its
// own, with the references it computes apart from the viewer beside them, and a pane that shows one
// of them as the viewer loads it (the outside library loaded, a day cache of its own).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/view/pane/PaneLoadSupport.h"
#include "tests/view/pane/PaneRenderSupport.h"
#include "tests/view/render/RenderTestSupport.h"

namespace vex::test {

// `Suite::kScript` names the script under tools/; it is given the folder to write into.
template <class Suite>
class ScriptMadeImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cases_ = new ScopedTempDir();
        const std::string script = std::string(VEX_SOURCE_DIR) + "/tools/" + Suite::kScript;
        made_ = std::system(("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(cases_->Path()) +
                             " >/dev/null 2>&1")
                                .c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete cases_;
        cases_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(made_) << "tools/" << Suite::kScript << " failed";
        LoadDicomLibrary();
    }

    static std::string File(const std::string& name) { return cases_->File(name); }
    // The script's reference `kind` of frame `frame` of the file `name` (without ".dcm").
    static std::vector<uint8_t> Reference(const std::string& name, int frame, const char* kind) {
        return ReadFileBytes(File(name + ".f" + std::to_string(frame) + "." + kind));
    }

    // A pane at 100 % with a day cache of its own, showing `path` (frame `frame`) as the viewer
    // loads it.
    struct Shown {
        ScopedTempDir cache;
        TRenderPane pane;
        bool loaded = false;
    };
    static std::unique_ptr<Shown> Load(const std::string& path, int frame = 1) {
        auto s = std::make_unique<Shown>();
        s->pane.Pane.SetDayCacheFolder(s->cache.Path());
        s->loaded = s->pane.Pane.SetDCMfilename(frame > 1 ? path + "#FRM" + std::to_string(frame) : path);
        return s;
    }

    static inline ScopedTempDir* cases_ = nullptr;
    static inline bool made_ = false;
};

}  // namespace vex::test
