// Installing a release bundle over the installed program folder: the swap,
// crashes at every step, bundles that must be refused, the previous program
// kept for the restart and put back on request, and the clean-up of what
// updates leave beside the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/updates/bundle_install.hpp"
#include "shell_test_support.hpp"
#include "update_test_support.hpp"

namespace tallyfin::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing;

InstallOptions expecting(const std::string& version) {
    InstallOptions options;
    options.expected_version = version;
    return options;
}

// An installed program folder and bundles of other versions beside it.
class BundleInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        root = folder.path() / "apps" / "rivezezer-tallyfin";
        make_tree(root, "1.0.0");
        bundle = make_bundle("1.0.1");
    }

    // `extra` runs in the staging folder before packing, `program` replaces
    // the program's bytes.
    fs::path make_bundle(const std::string& version, const std::string& extra = "",
                         const std::string& program = "") {
        fs::path stage = folder.path() / ("stage-" + version);
        make_tree(stage / "rivezezer-tallyfin", version);
        if (!program.empty()) {
            write_file(stage / "rivezezer-tallyfin" / kProgramFileName, program);
        }
        if (!extra.empty()) {
            EXPECT_EQ(shell("cd " + quoted(stage) + " && " + extra), 0) << extra;
        }
        fs::path out = folder.path() / ("bundle-" + version + ".tar.gz");
        EXPECT_EQ(shell("tar -czf " + quoted(out) + " -C " + quoted(stage) + " rivezezer-tallyfin"),
                  0);
        return out;
    }

    std::vector<std::string> beside_root() { return names_in(root.parent_path()); }

    TempFolder folder;
    fs::path root;
    fs::path bundle;
};

TEST_F(BundleInstall, ReplacesTheProgramFolderAndKeepsThePreviousOneBeside) {
    Result<SwappedInstall> installed =
        install_bundle(bundle.string(), root.string(), expecting("1.0.1"));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(tree_version(root), "1.0.1");
    EXPECT_EQ(installed->root, root.string());
    EXPECT_EQ(fs::path(installed->previous).parent_path(), root.parent_path());
    EXPECT_EQ(
        fs::path(installed->previous).filename().string().rfind(".rivezezer-tallyfin.update-", 0),
        0u);
    EXPECT_EQ(tree_version(installed->previous), "1.0.0");
    EXPECT_EQ(fs::status(root / kProgramFileName).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(fs::status(root / kVersionFileName).permissions() & fs::perms::owner_exec,
              fs::perms::none);

    // Once the new program runs, it takes the previous one away.
    remove_install_leftovers(root.string());
    EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    EXPECT_EQ(tree_version(root), "1.0.1");
}

TEST_F(BundleInstall, RollBackPutsThePreviousProgramBack) {
    Result<SwappedInstall> installed =
        install_bundle(bundle.string(), root.string(), expecting("1.0.1"));
    ASSERT_TRUE(installed) << installed.error();
    Status back = roll_back_install(*installed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(tree_version(root), "1.0.0");
    EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});

    // Nothing to put back any more.
    Status again = roll_back_install(*installed);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().rfind("The new version is installed, but the previous version could "
                                  "not be put back in ",
                                  0),
              0u)
        << again.error();
    EXPECT_EQ(tree_version(root), "1.0.0");
}

TEST_F(BundleInstall, InterruptedAtEveryStepLeavesOneWholeProgram) {
    const InstallStep steps[] = {InstallStep::clean_leftovers, InstallStep::unpack,
                                 InstallStep::sync, InstallStep::swap, InstallStep::sync_swap};
    for (InstallStep stop : steps) {
        SCOPED_TRACE(static_cast<int>(stop));
        fs::remove_all(root.parent_path());
        make_tree(root, "1.0.0");
        InstallOptions crash;
        crash.before_step = [stop](InstallStep step) { return step != stop; };
        EXPECT_FALSE(install_bundle(bundle.string(), root.string(), crash));
        EXPECT_EQ(tree_version(root), stop == InstallStep::sync_swap ? "1.0.1" : "1.0.0");

        // The next install runs through and tidies up what the crash left.
        Result<SwappedInstall> again = install_bundle(bundle.string(), root.string());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(tree_version(root), "1.0.1");
        remove_install_leftovers(root.string());
        EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    }
}

TEST_F(BundleInstall, BadBundlesLeaveTheProgramUntouched) {
    write_file(folder.path() / "truncated.tar.gz",
               read_file(bundle).substr(0, read_file(bundle).size() / 2));
    write_file(folder.path() / "not-a-bundle.tar.gz", "plain text, not a bundle");
    const std::string malformed =
        "The downloaded update is not a whole program folder, so it was not installed. Your "
        "version is unchanged: ";
    const std::string foreign =
        "The downloaded update holds a program for another kind of computer, so it was not "
        "installed. Your version is unchanged: amazon-tallyfin is ";
    struct Case {
        fs::path bundle;
        std::string expected_version;
        std::string error;
    };
    const Case cases[] = {
        {bundle, "1.0.2",
         "The downloaded update holds version 1.0.1 instead of the announced 1.0.2, so it was "
         "not installed. Your version is unchanged."},
        {folder.path() / "truncated.tar.gz", "", malformed + "its archive "},
        {folder.path() / "not-a-bundle.tar.gz", "", malformed + "its archive "},
        {folder.path() / "missing.tar.gz", "", malformed + "its archive could not be opened"},
        {make_bundle("1.0.3", "ln -s /etc/passwd rivezezer-tallyfin/link"), "",
         malformed + "it holds something other than files and folders"},
        {make_bundle("1.0.4", "rm rivezezer-tallyfin/amazon-tallyfin"), "",
         malformed + "it holds no amazon-tallyfin program"},
        {make_bundle("1.0.5", "rm rivezezer-tallyfin/VERSION"), "",
         malformed + "it has no VERSION file"},
        // Programs this machine cannot run: refused before the swap.
        {make_bundle("1.0.6", "", foreign_program(18, 183)), "",
         foreign + "a 64-bit aarch64 (ELF machine 183) program, and this computer runs 64-bit "
                   "x86-64 (ELF machine 62) programs"},
        {make_bundle("1.0.7", "", foreign_program(4, 1)), "", foreign + "a 32-bit x86-64"},
        {make_bundle("1.0.8", "", "#!/bin/sh\necho 1.0.8\n"), "", foreign + "not an ELF program"},
        {make_bundle("1.0.9", "", foreign_program(16, 1)), "", foreign + "not an ELF executable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle.string());
        Result<SwappedInstall> status =
            install_bundle(c.bundle.string(), root.string(), expecting(c.expected_version));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
        EXPECT_EQ(tree_version(root), "1.0.0");
        EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    }
}

TEST_F(BundleInstall, EntriesOutsideTheFolderAreRefused) {
    fs::path stage = folder.path() / "evil";
    make_tree(stage / "rivezezer-tallyfin", "1.0.1");
    write_file(stage / "outside", "x");
    for (const std::string& extra :
         {std::string("rivezezer-tallyfin/../outside"), std::string("outside")}) {
        fs::path out = folder.path() / "evil.tar.gz";
        ASSERT_EQ(shell("tar -czf " + quoted(out) + " -C " + quoted(stage) +
                        " rivezezer-tallyfin " + extra),
                  0);
        Result<SwappedInstall> status = install_bundle(out.string(), root.string());
        ASSERT_FALSE(status) << extra;
        EXPECT_NE(status.error().find("Your version is unchanged: it holds a file outside its "
                                      "folder"),
                  std::string::npos)
            << status.error();
        EXPECT_EQ(tree_version(root), "1.0.0");
        EXPECT_FALSE(fs::exists(root.parent_path() / "outside"));
    }
}

TEST_F(BundleInstall, OnlyABundleInstallUpdatesItself) {
    Result<std::string> found = installed_bundle_root((root / kProgramFileName).string());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, root.string());
    fs::remove(root / kVersionFileName);
    Result<std::string> refused = installed_bundle_root((root / kProgramFileName).string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "This copy of the program in " + root.string() +
                                   " was not installed from a release bundle, so it cannot "
                                   "update itself. Your version is unchanged.");
    EXPECT_FALSE(installed_bundle_root("/usr/bin/some-build/amazon-tallyfin-automation"));
}

TEST_F(BundleInstall, LeftoversGoButWhatAnotherCopyHoldsStays) {
    const fs::path beside = root.parent_path();
    write_file(beside / ".rivezezer-tallyfin.download-a1b2c3", "half a download");
    make_tree(beside / ".rivezezer-tallyfin.update-d4e5f6", "0.9.0");
    make_tree(beside / ".rivezezer-tallyfin.removing-g7h8i9u", "0.8.0");
    write_file(beside / ".rivezezer-tallyfin.download-busy01", "another copy's download");
    fs::create_directories(beside / ".rivezezer-tallyfin.update-busy02");
    write_file(beside / "notes.txt", "the seller's own file");
    write_file(beside / ".other-program.update-x", "someone else's");

    // Another running copy holds its download and its folder locked.
    int held_file = ::open((beside / ".rivezezer-tallyfin.download-busy01").c_str(), O_RDONLY);
    int held_folder = ::open((beside / ".rivezezer-tallyfin.update-busy02").c_str(), O_RDONLY);
    ASSERT_GE(held_file, 0);
    ASSERT_GE(held_folder, 0);
    ASSERT_EQ(::flock(held_file, LOCK_EX), 0);
    ASSERT_EQ(::flock(held_folder, LOCK_EX), 0);
    remove_install_leftovers(root.string());
    EXPECT_EQ(beside_root(),
              (std::vector<std::string>{
                  ".other-program.update-x", ".rivezezer-tallyfin.download-busy01",
                  ".rivezezer-tallyfin.update-busy02", "notes.txt", "rivezezer-tallyfin"}));
    ::close(held_file);
    ::close(held_folder);
    remove_install_leftovers(root.string());
    EXPECT_EQ(beside_root(), (std::vector<std::string>{".other-program.update-x", "notes.txt",
                                                       "rivezezer-tallyfin"}));
    EXPECT_EQ(tree_version(root), "1.0.0");
}

TEST(UpdateTexts, AFolderThisUserMayNotChangeSaysWhatToDo) {
    const std::string advice =
        "The update was not installed because this user may not change the folder /opt that "
        "holds the program. Your version is unchanged; to receive updates, unpack the program "
        "into a folder of your own (for example ~/.local/opt) and start it from there: could not "
        "create a file in /opt: ";
    for (int error : {EACCES, EPERM, EROFS}) {
        std::string detail = "could not create a file in /opt: " + std::string(strerror(error));
        EXPECT_EQ(folder_error("save the update", "/opt", error, detail).text,
                  advice + strerror(error));
    }
    EXPECT_EQ(
        folder_error("save the update", "/home/s/apps", ENOSPC, "No space left on device").text,
        "Could not save the update beside the program in /home/s/apps, so it was not "
        "installed. Your version is unchanged: No space left on device");
    EXPECT_EQ(unchanged_error("It failed").text, "It failed. Your version is unchanged.");
}

}  // namespace
}  // namespace tallyfin::shell
