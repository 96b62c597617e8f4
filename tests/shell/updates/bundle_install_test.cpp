// Installing a release bundle over the installed program folder: the new
// version unpacked beside it for its trial, the place it takes once it
// works, crashes at every step, bundles that must be refused, where a
// program finds its installed folder, and the clean-up of what updates
// leave beside the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/updates/bundle_install.hpp"
#include "shell_test_support.hpp"
#include "update_test_support.hpp"

namespace tallyfin::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Builds options that set only the version the bundle must declare; every other field keeps its
// default.
InstallOptions expecting(const std::string& version) {
    InstallOptions options;
    options.expected_version = version;
    return options;
}

// An installed program folder and bundles of other versions beside it.
class BundleInstall : public ::testing::Test {
  protected:
    // Each test starts from a fresh temporary folder with 1.0.0 installed under
    // apps/rivezezer-tallyfin and a 1.0.1 bundle packed outside apps. So apps holds only the
    // installed folder until an install runs.
    void SetUp() override {
        root = folder.path() / "apps" / "rivezezer-tallyfin";
        make_tree(root, "1.0.0");
        bundle = make_bundle("1.0.1");
    }

    // `extra` runs in the staging folder before packing, `program` replaces
    // the program's bytes.
    fs::path make_bundle(const std::string& version, const std::string& extra = "",
                         const std::string& program = "") {
        // Each version gets its own staging folder, so bundles made in one test do not share a
        // tree; two calls with the same version would reuse one folder.
        fs::path stage = folder.path() / ("stage-" + version);
        make_tree(stage / "rivezezer-tallyfin", version);
        if (!program.empty()) {
            write_file(stage / "rivezezer-tallyfin" / kProgramFileName, program);
        }
        if (!extra.empty()) {
            // The command runs inside the staging folder, so its paths start with
            // rivezezer-tallyfin/. A failing command is reported with its text, and the bundle is
            // still packed.
            EXPECT_EQ(shell("cd " + quoted(stage) + " && " + extra), 0) << extra;
        }
        fs::path out = folder.path() / ("bundle-" + version + ".tar.gz");
        // Packs from inside the staging folder, so every archive entry sits under the one
        // top-level rivezezer-tallyfin folder.
        EXPECT_EQ(shell("tar -czf " + quoted(out) + " -C " + quoted(stage) + " rivezezer-tallyfin"),
                  0);
        return out;
    }

    // Lists what sits in apps beside the installed folder. The tests compare the whole list, so
    // any trial or leftover that stays there fails the check.
    std::vector<std::string> beside_root() { return names_in(root.parent_path()); }

    TempFolder folder;
    fs::path root;
    fs::path bundle;
};

TEST_F(BundleInstall, UnpacksBesideAndTakesThePlaceOnlyWhenAsked) {
    Result<TrialInstall> installed =
        install_bundle(bundle.string(), root.string(), expecting("1.0.1"));
    // The installed folder is checked right after this call to show that installing alone moves
    // nothing into it.
    ASSERT_TRUE(installed) << installed.error();
    const ProgramPlace& place = installed->place;
    // The installed folder is untouched; the new version waits beside it.
    EXPECT_EQ(tree_version(root), "1.0.0");
    EXPECT_EQ(place.root, root.string());
    EXPECT_EQ(fs::path(place.trial).parent_path(), root.parent_path());
    // rfind from position 0 checks a prefix: the trial's name must begin with a dot, the installed
    // folder's name and ".update-", with any suffix after.
    EXPECT_EQ(fs::path(place.trial).filename().string().rfind(".rivezezer-tallyfin.update-", 0),
              0u);
    EXPECT_EQ(tree_version(place.trial), "1.0.1");
    // Only the owner-exec bit is compared: it must be set on the program and clear on the VERSION
    // file.
    EXPECT_EQ(
        fs::status(fs::path(place.trial) / kProgramFileName).permissions() & fs::perms::owner_exec,
        fs::perms::owner_exec);
    EXPECT_EQ(
        fs::status(fs::path(place.trial) / kVersionFileName).permissions() & fs::perms::owner_exec,
        fs::perms::none);
    // A trial that has not swapped yet reports that it has not taken the place.
    EXPECT_FALSE(took_place(place));

    // The new program, started from there, finds the same place.
    Result<ProgramPlace> found = program_place(place.trial + "/" + kProgramFileName);
    // Resolving from the trial's program must give back the same root, trial and inode that
    // install_bundle reported, compared field by field below.
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->root, place.root);
    EXPECT_EQ(found->trial, place.trial);
    EXPECT_EQ(found->inode, place.inode);

    // Once its page works it takes the place, once: asked again, it stays.
    for (int time = 0; time < 2; ++time) {
        Status took = take_place(*found);
        ASSERT_TRUE(took) << took.error();
        EXPECT_TRUE(took_place(place));
        EXPECT_EQ(tree_version(root), "1.0.1");
        // The trial path now holds the old version, so the two folders traded places rather than
        // one being copied over the other.
        EXPECT_EQ(tree_version(place.trial), "1.0.0");
    }
    // Clean-up removes the replaced 1.0.0 that now sits under the trial's name, leaving only the
    // installed folder.
    remove_install_leftovers(root.string());
    EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    EXPECT_EQ(tree_version(root), "1.0.1");
    // With the replaced folder gone, asking again still changes nothing.
    Status gone = take_place(*found);
    // Unlike the discard test, where a vanished trial that never swapped is an error, a trial that
    // already swapped and was then removed still counts as success.
    EXPECT_TRUE(gone) << gone.error();
    EXPECT_EQ(tree_version(root), "1.0.1");
}

TEST_F(BundleInstall, ADiscardedTrialLeavesTheInstalledFolderAsItWas) {
    Result<TrialInstall> installed =
        install_bundle(bundle.string(), root.string(), expecting("1.0.1"));
    ASSERT_TRUE(installed) << installed.error();
    // Discarding before the swap must remove the unpacked trial, so apps holds only the installed
    // folder again.
    discard_trial(installed->place);
    EXPECT_EQ(tree_version(root), "1.0.0");
    EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    // A trial folder that is gone takes no place.
    Status gone = take_place(installed->place);
    ASSERT_FALSE(gone);
    // The message names the trial's own path, so it is built from the place install_bundle
    // returned.
    EXPECT_EQ(gone.error(), "The new version's folder " + installed->place.trial +
                                " is gone, so it was not installed. Your version is unchanged.");
    EXPECT_EQ(tree_version(root), "1.0.0");

    // After it took the place, discarding leaves the new version installed.
    installed = install_bundle(bundle.string(), root.string(), expecting("1.0.1"));
    ASSERT_TRUE(installed) << installed.error();
    // After this swap the trial path holds 1.0.0. Discarding it removes the old version, not the
    // one now installed.
    ASSERT_TRUE(take_place(installed->place));
    discard_trial(installed->place);
    EXPECT_EQ(tree_version(root), "1.0.1");
}

TEST_F(BundleInstall, InterruptedAtEveryStepLeavesOneWholeProgram) {
    // The steps in the order the install and swap run them; each loop turn stops at one of them.
    const InstallStep steps[] = {InstallStep::clean_leftovers, InstallStep::unpack,
                                 InstallStep::sync, InstallStep::swap, InstallStep::sync_swap};
    for (InstallStep stop : steps) {
        SCOPED_TRACE(static_cast<int>(stop));
        // Apps is rebuilt each turn so that what one crash leaves cannot mix with the next turn's.
        fs::remove_all(root.parent_path());
        make_tree(root, "1.0.0");
        // The callback returns true for every step except the chosen one, which stands for the
        // crash. For example, with stop = swap, clean_leftovers, unpack and sync run and the swap
        // itself is cut off.
        auto crash = [stop](InstallStep step) { return step != stop; };
        InstallOptions options;
        options.before_step = crash;
        {
            // The crash ends the copy, and with it its hold on the trial.
            Result<TrialInstall> installed =
                install_bundle(bundle.string(), root.string(), options);
            // The swap is tried only when the install got through, with the same crash callback,
            // and then it must report failure.
            if (installed) {
                EXPECT_FALSE(take_place(installed->place, crash));
            }
        }
        // Only a stop at sync_swap, after the folders traded places, leaves 1.0.1 installed; every
        // earlier stop leaves 1.0.0.
        EXPECT_EQ(tree_version(root), stop == InstallStep::sync_swap ? "1.0.1" : "1.0.0");

        // The next update runs through and tidies up what the crash left.
        Result<TrialInstall> again = install_bundle(bundle.string(), root.string());
        ASSERT_TRUE(again) << again.error();
        ASSERT_TRUE(take_place(again->place));
        EXPECT_EQ(tree_version(root), "1.0.1");
        remove_install_leftovers(root.string());
        // The final clean-up must also clear the crashed run's leftovers, leaving only the
        // installed folder.
        EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    }
}

TEST_F(BundleInstall, BadBundlesLeaveTheProgramUntouched) {
    // The first half of a valid bundle's bytes, so the archive breaks partway through.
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
    // Errors are matched as prefixes. Archive failures fix only "its archive ", so whatever detail
    // follows may vary; the missing file must say it could not be opened. The symlink case is
    // refused as something other than files and folders.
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
        Result<TrialInstall> status =
            install_bundle(c.bundle.string(), root.string(), expecting(c.expected_version));
        // Every case must be refused with nothing left behind.
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
        // The installed 1.0.0 stays, and no trial or partial file remains in apps.
        EXPECT_EQ(tree_version(root), "1.0.0");
        EXPECT_EQ(beside_root(), std::vector<std::string>{"rivezezer-tallyfin"});
    }
}

TEST_F(BundleInstall, EntriesOutsideTheFolderAreRefused) {
    fs::path stage = folder.path() / "evil";
    make_tree(stage / "rivezezer-tallyfin", "1.0.1");
    // A file placed beside the bundle's folder in the staging folder, outside what the installed
    // folder may hold.
    write_file(stage / "outside", "x");
    // The same file is packed under two member names: one reaching out of the folder through "..",
    // one as a top-level entry of its own.
    for (const std::string& extra :
         {std::string("rivezezer-tallyfin/../outside"), std::string("outside")}) {
        // Both turns write the same archive path; tar -czf replaces it each time.
        fs::path out = folder.path() / "evil.tar.gz";
        ASSERT_EQ(shell("tar -czf " + quoted(out) + " -C " + quoted(stage) +
                        " rivezezer-tallyfin " + extra),
                  0);
        Result<TrialInstall> status = install_bundle(out.string(), root.string());
        ASSERT_FALSE(status) << extra;
        // The refusal text is searched anywhere in the message rather than matched as a prefix.
        EXPECT_NE(status.error().find("Your version is unchanged: it holds a file outside its "
                                      "folder"),
                  std::string::npos)
            << status.error();
        EXPECT_EQ(tree_version(root), "1.0.0");
        // The outside member must not have been written beside the installed folder.
        EXPECT_FALSE(fs::exists(root.parent_path() / "outside"));
    }
}

TEST_F(BundleInstall, AProgramKnowsItsInstalledFolderAndItsTrial) {
    const fs::path apps = root.parent_path();
    // A proper trial name: a dot, the installed folder's name, ".update-" and a suffix.
    const fs::path trial = apps / ".rivezezer-tallyfin.update-abc123";
    make_tree(trial, "1.0.1");
    // Decoys named like trials: an empty suffix, an empty folder name, and a name whose installed
    // folder does not exist in apps.
    make_tree(apps / ".rivezezer-tallyfin.update-", "1.0.1");
    make_tree(apps / "..update-abc", "1.0.1");
    make_tree(apps / ".other.update-abc", "1.0.1");
    struct Case {
        fs::path program;
        fs::path root;
        fs::path trial;  // empty: not a trial
    };
    const Case cases[] = {
        {root / kProgramFileName, root, ""},
        {trial / kProgramFileName, root, trial},
        // Named like a trial, but with no installed folder of that name beside it,
        // or no name at all: a folder of its own.
        {apps / ".other.update-abc" / kProgramFileName, apps / ".other.update-abc", ""},
        {apps / ".rivezezer-tallyfin.update-" / kProgramFileName,
         apps / ".rivezezer-tallyfin.update-", ""},
        {apps / "..update-abc" / kProgramFileName, apps / "..update-abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.string());
        Result<ProgramPlace> place = program_place(c.program.string());
        ASSERT_TRUE(place) << place.error();
        EXPECT_EQ(place->root, c.root.string());
        EXPECT_EQ(place->trial, c.trial.string());
        // For a trial, installed_program gives the installed folder's program; for any other
        // folder, that folder's own program.
        EXPECT_EQ(installed_program(c.program.string()), (c.root / kProgramFileName).string());
    }

    // Once the trial folder has taken the place it is gone; its program
    // still stands for the installed one.
    fs::remove_all(trial);
    // With the trial folder removed from disk, its program path still maps to the installed
    // program.
    EXPECT_EQ(installed_program((trial / kProgramFileName).string()),
              (root / kProgramFileName).string());

    // Only a bundle's folder holds an installed program.
    fs::remove(root / kVersionFileName);
    // Without its VERSION file the installed folder no longer counts as a bundle's folder, so it
    // cannot be resolved as an installed place.
    Result<ProgramPlace> refused = program_place((root / kProgramFileName).string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "This copy of the program in " + root.string() +
                                   " was not installed from a release bundle, so it cannot "
                                   "update itself. Your version is unchanged.");
    // A path with no bundle layout around it: program_place fails, and installed_program hands the
    // path back unchanged.
    EXPECT_FALSE(program_place("/usr/bin/some-build/amazon-tallyfin-automation"));
    EXPECT_EQ(installed_program("/usr/bin/some-build/amazon-tallyfin-automation"),
              "/usr/bin/some-build/amazon-tallyfin-automation");
    // A trial beside a folder that is no bundle is a folder of its own.
    make_tree(trial, "1.0.1");
    // The trial is rebuilt, but root still lacks VERSION, so the trial resolves as a root of its
    // own with no trial.
    Result<ProgramPlace> alone = program_place((trial / kProgramFileName).string());
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(alone->root, trial.string());
    EXPECT_EQ(alone->trial, "");
}

TEST_F(BundleInstall, LeftoversGoButWhatAnotherCopyHoldsStays) {
    const fs::path beside = root.parent_path();
    // Three unheld leftovers, one of each kind: download, update and removing. The busy ones are
    // locked below. notes.txt and the other program's file must never be removed.
    write_file(beside / ".rivezezer-tallyfin.download-a1b2c3", "half a download");
    make_tree(beside / ".rivezezer-tallyfin.update-d4e5f6", "0.9.0");
    make_tree(beside / ".rivezezer-tallyfin.removing-g7h8i9u", "0.8.0");
    write_file(beside / ".rivezezer-tallyfin.download-busy01", "another copy's download");
    fs::create_directories(beside / ".rivezezer-tallyfin.update-busy02");
    write_file(beside / "notes.txt", "the seller's own file");
    write_file(beside / ".other-program.update-x", "someone else's");

    // Another running copy holds its download and its trial folder locked.
    int held_file = ::open((beside / ".rivezezer-tallyfin.download-busy01").c_str(), O_RDONLY);
    ASSERT_GE(held_file, 0);
    ASSERT_EQ(::flock(held_file, LOCK_EX), 0);
    auto held_folder =
        std::make_unique<FolderLock>((beside / ".rivezezer-tallyfin.update-busy02").string());
    ASSERT_TRUE(held_folder->held());
    // The first pass must skip both held entries and the unrelated names, removing only the three
    // unheld leftovers.
    remove_install_leftovers(root.string());
    EXPECT_EQ(beside_root(),
              (std::vector<std::string>{
                  ".other-program.update-x", ".rivezezer-tallyfin.download-busy01",
                  ".rivezezer-tallyfin.update-busy02", "notes.txt", "rivezezer-tallyfin"}));
    ::close(held_file);
    held_folder.reset();
    // With both locks released, a second pass removes the formerly held entries too.
    remove_install_leftovers(root.string());
    EXPECT_EQ(beside_root(), (std::vector<std::string>{".other-program.update-x", "notes.txt",
                                                       "rivezezer-tallyfin"}));
    // Clean-up never touches the installed folder itself.
    EXPECT_EQ(tree_version(root), "1.0.0");
}

TEST(UpdateTexts, AFolderThisUserMayNotChangeSaysWhatToDo) {
    const std::string advice =
        "The update was not installed because this user may not change the folder /opt that "
        "holds the program. Your version is unchanged; to receive updates, unpack the program "
        "into a folder of your own (for example ~/.local/opt) and start it from there: could not "
        "create a file in /opt: ";
    // Each of these three errno values is treated as not being allowed to change the folder. The
    // advice text comes first, with the detail appended after it.
    for (int error : {EACCES, EPERM, EROFS}) {
        std::string detail = "could not create a file in /opt: " + std::string(strerror(error));
        EXPECT_EQ(folder_error("save the update", "/opt", error, detail).text,
                  advice + strerror(error));
    }
    // ENOSPC is not a permission error, so the plain wording naming the action and the folder is
    // used instead of the advice.
    EXPECT_EQ(
        folder_error("save the update", "/home/s/apps", ENOSPC, "No space left on device").text,
        "Could not save the update beside the program in /home/s/apps, so it was not "
        "installed. Your version is unchanged: No space left on device");
    // The given text gets ". Your version is unchanged." appended.
    EXPECT_EQ(unchanged_error("It failed").text, "It failed. Your version is unchanged.");
}

}  // namespace
}  // namespace tallyfin::shell
