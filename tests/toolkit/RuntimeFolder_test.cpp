// The private folder of the program's sockets and lock files, and every user
// of it (the desktop program's channel, the database engine's lock folder):
// XDG_RUNTIME_DIR may be shared, and it is never the program's to change.
#include "app/DesktopChannel.h"
#include "settings/KVIConnection.h"
#include "support/TestDir.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;

namespace {

// Uses lstat, so a link is measured itself and not its target. The mask keeps the sticky bit, as
// 01777 needs; a missing path gives 0, which no expectation here accepts.
mode_t ModeOf(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets environment variables for one test and puts them back afterwards.
class TEnvironment {
public:
    void Set(const char *name, const std::string &value) {
        Keep(name);
        ::setenv(name, value.c_str(), 1);
    }
    void Unset(const char *name) {
        Keep(name);
        ::unsetenv(name);
    }
    ~TEnvironment() {
        for (const auto &[name, value] : m_saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    // Only the first value of a name is kept. A variable that SetUp sets and a test then unsets
    // would otherwise be put back to the test's own value.
    void Keep(const char *name) {
        for (const auto &saved : m_saved)
            if (saved.first == name) return;
        // The text is copied because a later setenv may invalidate the pointer. No value means
        // that the variable was unset, which differs from empty.
        const char *value = std::getenv(name);
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Members are destroyed in reverse order, so env puts the variables back before dir goes.
class RuntimeFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "runtime");
        env.Set("XDG_RUNTIME_DIR", dir / "runtime");
        env.Set("XDG_CACHE_HOME", dir / "cache");
    }
    test::TTestDir dir;
    TEnvironment env;
};

} // namespace

TEST_F(RuntimeFolderTest, APrivateFolderOfItsOwnInsideAnyRuntimeFolder) {
    const std::string runtime = dir / "runtime", mine = runtime + "/rozoruza";
    struct Case {
        const char *name;
        mode_t runtimeMode;
        std::function<void()> before; // what is there already
        std::string expected;
    };
    // The program's own folder must end at mode 0700 even when found at 0777, while the folder
    // around it keeps its mode.
    const Case cases[] = {
        {"a private runtime folder", 0700, [] {}, mine},
        {"a runtime folder every user may write", 01777, [] {}, mine},
        {"a folder of its own left open", 0755,
         [&] { fs::create_directory(mine), ::chmod(mine.c_str(), 0777); }, mine},
        // A link planted in its place is not followed: the cache folder instead.
        {"a link in its place", 01777,
         [&] {
             fs::create_directories(dir / "alheia");
             ::chmod((dir / "alheia").c_str(), 0755);
             fs::create_directory_symlink(dir / "alheia", mine);
         },
         dir / "cache/rozoruza"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link without following it, so the folder it leads to stays.
        fs::remove_all(runtime);
        fs::remove_all(dir / "cache");
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), c.runtimeMode);
        c.before();
        EXPECT_EQ(PrivateRuntimeFolder(), c.expected);
        EXPECT_EQ(ModeOf(runtime), c.runtimeMode) << "XDG_RUNTIME_DIR is left as it was";
        EXPECT_EQ(ModeOf(c.expected), 0700u);
        // Only the link case creates this folder, so the check is passed over in the cases before
        // it.
        if (fs::exists(dir / "alheia")) {
            EXPECT_EQ(ModeOf(dir / "alheia"), 0755u) << "a link's target is not changed";
        }
    }

    // No runtime folder at all: the cache folder.
    env.Unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(PrivateRuntimeFolder(), dir / "cache/rozoruza");
    EXPECT_EQ(ModeOf(dir / "cache/rozoruza"), 0700u);
}

TEST_F(RuntimeFolderTest, TheChannelAndTheDatabaseLockFolderLiveInThePrivateFolder) {
    ::chmod((dir / "runtime").c_str(), 01777);
    const std::string mine = dir / "runtime/rozoruza";
    EXPECT_EQ(DesktopSocketPath(), mine + "/TfmMainBack-" + ComputerName() + "-" + UserName());

    // Unset also records the former value, so what EnsurePrivateFirebirdLock puts into the
    // variable is undone after the test.
    env.Unset("FIREBIRD_LOCK");
    EnsurePrivateFirebirdLock();
    const char *lock = std::getenv("FIREBIRD_LOCK");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(std::string(lock), mine + "/fblock");
    EXPECT_EQ(ModeOf(lock), 0700u);
    EXPECT_EQ(ModeOf(mine), 0700u);
    // Making two levels of private folders must not touch the shared one above.
    EXPECT_EQ(ModeOf(dir / "runtime"), 01777u);
}
