// The install and the Debian package, made from this build tree into
// temporary folders: which files they hold, that the desktop entry and the
// AppStream data pass their validators, that the package's Depends covers
// every library the program links to, and that the unpacked program opens
// its window, under the identifier's class, and its page gets a command
// answer. Then the package as scripts/package.sh makes it from clones of
// this tree's commit: its revision, its bytes wherever the clone lies, what
// lintian finds in it and how its binaries are hardened. Nothing is installed
// into this machine's own folders.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "shell/common/app_identity.h"
#include "tests/app/desktop_session.h"
#include "tests/support/shell_command.h"

namespace vendoria::app::testing {
namespace {

namespace fs = std::filesystem;

const std::string kId(kIdentifier);
const std::string kVersion(kVersionText);
const std::string kExtension = VENDORIA_WEB_EXTENSION_FILE;
const std::string kPackageVersion = VENDORIA_PACKAGE_VERSION;
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

using Ran = vendoria::testing::CommandRun;
using vendoria::testing::Trimmed;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line to its end; its output holds standard output and error.
Ran Shell(const std::string& command) { return vendoria::testing::RunShellCommand(command + " 2>&1"); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file and link under `root`, relative to it.
std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory() || e.is_symlink()) out.insert(fs::relative(e.path(), root).string());
  }
  return out;
}

// What an install holds, relative to its prefix.
std::set<std::string> ExpectedFiles() {
  std::set<std::string> out = {"bin/vendoria", "share/applications/" + kId + ".desktop",
                               "share/metainfo/" + kId + ".metainfo.xml",
                               "share/doc/vendoria/copyright", "share/doc/vendoria/changelog.Debian.gz",
                               "share/man/man1/vendoria.1.gz"};
  for (int size : kIconSizes) {
    std::string n = std::to_string(size);
    out.insert("share/icons/hicolor/" + n + "x" + n + "/apps/" + kId + ".png");
  }
  out.insert("lib/vendoria/" + kExtension);
  return out;
}

std::set<std::string> Prefixed(const std::string& prefix, const std::set<std::string>& files) {
  std::set<std::string> out;
  for (const std::string& f : files) out.insert(prefix + f);
  return out;
}

// The width and height of a PNG image from its header; {0, 0} when it is
// not one.
std::pair<int, int> PngSize(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto be32 = [&](size_t at) {
    int v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// The keys of a desktop entry's main group.
std::map<std::string, std::string> DesktopEntry(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line, group;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      group = line;
    } else if (group == "[Desktop Entry]" && line.find('=') != std::string::npos) {
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return keys;
}

// Installs this build tree with `prefix` under `destdir`.
Ran Install(const std::string& destdir, const std::string& prefix) {
  return Shell("DESTDIR=" + Quote(destdir) + " cmake --install " + Quote(VENDORIA_BUILD_DIR) +
               " --prefix " + Quote(prefix));
}

TEST(Install, HoldsOnlyTheProgramAndItsDesktopFilesUnderPrefixInDestdir) {
  TempDir dest;
  Ran ran = Install(dest.path(), "/opt/vendoria");
  ASSERT_EQ(ran.exit_code(), 0) << ran.output;
  // No test, benchmark, harness or library of the build tree comes along.
  EXPECT_EQ(FilesUnder(dest.path()), Prefixed("opt/vendoria/", ExpectedFiles()));
  const std::string root = dest.path() + "/opt/vendoria/";
  EXPECT_NE(fs::status(root + "bin/vendoria").permissions() & fs::perms::others_exec, fs::perms::none);
  // The window's own images, each in the folder of its size.
  for (int size : kIconSizes) {
    std::string n = std::to_string(size);
    std::string icon = ReadFile(root + "share/icons/hicolor/" + n + "x" + n + "/apps/" + kId + ".png");
    EXPECT_EQ(icon, ReadFile(std::string(VENDORIA_ICONS) + "/icon-" + n + ".png")) << n;
    EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << n;
  }
}

TEST(Install, DesktopEntryAndAppStreamDataPassTheirValidatorsAndNameTheProgram) {
  TempDir dest;
  Ran ran = Install(dest.path(), "/usr");
  ASSERT_EQ(ran.exit_code(), 0) << ran.output;
  const std::string usr = dest.path() + "/usr/";
  const std::string entry_path = usr + "share/applications/" + kId + ".desktop";
  const std::string metainfo_path = usr + "share/metainfo/" + kId + ".metainfo.xml";

  Ran entry_check = Shell("desktop-file-validate " + Quote(entry_path));
  EXPECT_EQ(entry_check.exit_code(), 0) << entry_check.output;
  EXPECT_EQ(entry_check.output, "");
  auto entry = DesktopEntry(ReadFile(entry_path));
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Bramwick Vendoria");
  EXPECT_FALSE(entry["Comment"].empty());
  EXPECT_FALSE(entry["Keywords"].empty());
  EXPECT_EQ(entry["Exec"], "vendoria");
  EXPECT_TRUE(fs::exists(usr + "bin/" + entry["Exec"]));
  EXPECT_EQ(entry["Icon"], kId);
  // The window's class, which the package test reads from the window.
  EXPECT_EQ(entry["StartupWMClass"], kId);

  Ran metainfo_check = Shell("appstreamcli validate --no-net " + Quote(metainfo_path));
  EXPECT_EQ(metainfo_check.exit_code(), 0) << metainfo_check.output;
  // The tree as a whole: the launchable names an installed desktop entry.
  Ran tree_check = Shell("appstreamcli validate-tree --no-net " + Quote(dest.path()));
  EXPECT_EQ(tree_check.exit_code(), 0) << tree_check.output;
  std::string metainfo = ReadFile(metainfo_path);
  EXPECT_NE(metainfo.find("<id>" + kId + "</id>"), std::string::npos);
  EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">" + kId + ".desktop</launchable>"), std::string::npos);
  EXPECT_NE(metainfo.find("<release version=\"" + kVersion + "\""), std::string::npos) << metainfo;
}

// The package names of a Depends field, versions and alternatives apart.
std::set<std::string> DependedPackages(const std::string& depends) {
  std::set<std::string> out;
  std::string name;
  bool in_name = true;
  for (char c : depends + ",") {
    if (c == ',' || c == '|') {
      if (!name.empty()) out.insert(name);
      name.clear();
      in_name = true;
    } else if (c == ' ' || c == '(') {
      if (!name.empty()) in_name = false;
    } else if (in_name) {
      name += c;
    }
  }
  return out;
}

// The libraries an ELF file asks the loader for.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(Shell("readelf -d " + Quote(path)).output);
  std::string line;
  while (std::getline(in, line)) {
    size_t open = line.find("(NEEDED)");
    size_t start = line.find('[');
    if (open != std::string::npos && start != std::string::npos) {
      out.push_back(line.substr(start + 1, line.find(']', start) - start - 1));
    }
  }
  return out;
}

// For each library name, the installed packages that hold a file of that
// name (one look-up for all: dpkg reads its file lists once).
std::map<std::string, std::set<std::string>> OwnersOf(const std::set<std::string>& libraries) {
  std::string command = "dpkg -S";
  for (const std::string& library : libraries) command += " " + Quote("*/" + library);
  std::map<std::string, std::set<std::string>> out;
  std::istringstream in(Shell(command).output);
  std::string line;
  while (std::getline(in, line)) {
    // "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6", or several packages
    // separated by ", " before the ": ".
    size_t split = line.find(": /");
    if (split == std::string::npos) continue;
    std::string library = fs::path(line.substr(split + 2)).filename().string();
    std::istringstream packages(line.substr(0, split));
    std::string package;
    while (std::getline(packages, package, ',')) {
      while (package.starts_with(" ")) package.erase(0, 1);
      out[library].insert(package.substr(0, package.find(':')));
    }
  }
  return out;
}

TEST(Package, DebHoldsTheInstallDependsOnItsLibrariesAndItsProgramRuns) {
  TempDir out;
  Ran made = Shell("cpack -G DEB --config " + Quote(std::string(VENDORIA_BUILD_DIR) + "/CPackConfig.cmake") +
                   " -B " + Quote(out.path()));
  ASSERT_EQ(made.exit_code(), 0) << made.output;
  const std::string deb = out.path() + "/vendoria_" + kPackageVersion + "_amd64.deb";
  ASSERT_TRUE(fs::exists(deb)) << made.output;

  auto field = [&](const std::string& name) { return Trimmed(Shell("dpkg-deb -f " + Quote(deb) + " " + name).output); };
  EXPECT_EQ(field("Package"), "vendoria");
  // The program's version with the package's revision.
  EXPECT_TRUE(kPackageVersion.starts_with(kVersion + "-")) << kPackageVersion;
  EXPECT_EQ(field("Version"), kPackageVersion);
  EXPECT_EQ(field("Architecture"), "amd64");
  EXPECT_FALSE(field("Maintainer").empty());
  EXPECT_FALSE(field("Section").empty());
  EXPECT_TRUE(field("Description").starts_with("Bramwick Vendoria for computers\n ")) << field("Description");

  TempDir root;
  Ran unpacked = Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root.path()));
  ASSERT_EQ(unpacked.exit_code(), 0) << unpacked.output;
  EXPECT_EQ(FilesUnder(root.path()), Prefixed("usr/", ExpectedFiles()));

  // Every library of every program file comes from a package that Depends
  // names, so that apt brings them all onto a fresh machine.
  const std::string depends = field("Depends");
  const std::set<std::string> depended = DependedPackages(depends);
  // Every HTTPS request checks the server against the system's CA bundle.
  EXPECT_TRUE(depended.count("ca-certificates")) << depends;
  std::vector<std::string> elves = {root.path() + "/usr/bin/vendoria"};
  elves.push_back(root.path() + "/usr/lib/vendoria/" + kExtension);
  std::set<std::string> needed;
  for (const std::string& elf : elves) {
    std::vector<std::string> libraries = NeededLibraries(elf);
    EXPECT_FALSE(libraries.empty()) << elf;
    needed.insert(libraries.begin(), libraries.end());
  }
  auto owners = OwnersOf(needed);
  for (const std::string& library : needed) {
    bool covered = false;
    for (const std::string& p : owners[library]) covered = covered || depended.count(p);
    EXPECT_TRUE(covered) << library << " comes from no package that Depends names: " << depends;
  }
  // SQLite is built into the program, its symbols kept inside: the system's
  // library (which WebKit brings into the same process) is neither needed
  // nor shadowed.
  for (const std::string& library : needed) EXPECT_FALSE(library.starts_with("libsqlite3")) << library;
  EXPECT_FALSE(depended.count("libsqlite3-0")) << depends;
  Ran exported = Shell("nm -D --defined-only " + Quote(elves[0]));
  ASSERT_EQ(exported.exit_code(), 0) << exported.output;
  EXPECT_EQ(exported.output.find(" sqlite3_"), std::string::npos) << "the program exports SQLite's functions";

  // What GIO loads at run time to read the desktop's proxy settings.
  for (const char* runtime :
       {"glib-networking", "gsettings-desktop-schemas", "dconf-gsettings-backend", "libproxy1-plugin-webkit"}) {
    EXPECT_TRUE(depended.count(runtime)) << runtime << " missing from Depends: " << depends;
  }

  // The unpacked program, not the build tree's, on a private display.
  XSession x;
  ASSERT_TRUE(x.ok()) << "no private X server with openbox";
  TempDir home;
  Child program({root.path() + "/usr/bin/vendoria"}, x.Env(home), /*capture_stderr=*/true);
  auto window = x.FindWindow("Bramwick Vendoria", milliseconds(60000));
  ASSERT_TRUE(window) << program.StandardError();
  // Desktops match the window to the entry by its class.
  EXPECT_EQ(x.Tool({"xprop", "-id", *window, "WM_CLASS"}),
            "WM_CLASS(STRING) = \"" + kId + "\", \"" + kId + "\"\n");
  const std::string answer = "Commande « plugin:app|name » : réponse « Vendoria ».";
  std::string text;
  for (int i = 0; i < 60 && text.find(answer) == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(500));
    text = x.CopyPageText(*window);
  }
  EXPECT_NE(text.find(answer), std::string::npos) << "page text: " << text << "\n" << program.StandardError();
}

// --- The package from a clone of the commit ---------------------------------

std::string Git(const std::string& dir, const std::string& args) {
  return Trimmed(Shell("git -C " + Quote(dir) + " " + args).output);
}

// Clones this tree's commit (not its uncommitted changes) to `dest`, on a
// branch of its own.
Ran CloneThisCommit(const std::string& dest) {
  const std::string tree = VENDORIA_TREE;
  return Shell("git clone -q --no-checkout " + Quote(tree) + " " + Quote(dest) + " && git -C " + Quote(dest) +
               " checkout -q -B packaged " + Quote(Git(tree, "rev-parse HEAD")));
}

// Configures `clone` for the package alone, with no time given from outside.
Ran ConfigurePackage(const std::string& clone) {
  return Shell("env -u SOURCE_DATE_EPOCH cmake -S " + Quote(clone) + " -B " + Quote(clone + "/b") +
               " -G Ninja -DVENDORIA_TESTS=OFF -DVENDORIA_BENCH=OFF");
}

// The Debian revision that the configured package in `clone` carries.
std::string ConfiguredRevision(const std::string& clone) {
  std::string config = ReadFile(clone + "/b/CPackConfig.cmake");
  const std::string key = "set(CPACK_DEBIAN_PACKAGE_RELEASE \"";
  size_t at = config.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return config.substr(at, config.find('"', at) - at);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(DebianPackage, RevisionIsTheCommitCountAndGrowsWithEachCommit) {
  TempDir work;
  const std::string full = work.path() + "/full";
  Ran cloned = CloneThisCommit(full);
  ASSERT_EQ(cloned.exit_code(), 0) << cloned.output;
  Ran configured = ConfigurePackage(full);
  ASSERT_EQ(configured.exit_code(), 0) << configured.output;
  const bool shallow = Git(full, "rev-parse --is-shallow-repository") == "true";
  const std::string count = shallow ? "0" : Git(full, "rev-list --count HEAD");
  EXPECT_EQ(ConfiguredRevision(full), count);
  // The changelog's entry names the package's version, at the commit's time.
  Ran changelog = Shell("cmake --build " + Quote(full + "/b") + " --target vendoria-package-docs && zcat " +
                        Quote(full + "/b/packaging/changelog.Debian.gz"));
  ASSERT_EQ(changelog.exit_code(), 0) << changelog.output;
  EXPECT_EQ(FirstLine(changelog.output.substr(changelog.output.find("vendoria ("))),
            "vendoria (" + kVersion + "-" + count + ") bookworm; urgency=medium");
  const std::string date = Trimmed(Shell("LC_ALL=C date -u -R -d @" + Git(full, "log -1 --format=%ct")).output);
  EXPECT_NE(changelog.output.find(">  " + date + "\n"), std::string::npos) << changelog.output;

  if (!shallow) {
    // One more commit: the next build configures again and counts it.
    Ran committed = Shell("git -C " + Quote(full) +
                          " -c user.name=Test -c user.email=test@localhost commit -q --allow-empty -m next");
    ASSERT_EQ(committed.exit_code(), 0) << committed.output;
    Ran rebuilt = Shell("cmake --build " + Quote(full + "/b") + " --target vendoria-package-docs");
    ASSERT_EQ(rebuilt.exit_code(), 0) << rebuilt.output;
    EXPECT_EQ(ConfiguredRevision(full), std::to_string(std::stoi(count) + 1));
  }

  // A shallow clone cannot count: revision 0, below every counted one, and
  // a warning that says why.
  const std::string cut = work.path() + "/shallow";
  Ran shallow_clone = Shell("git clone -q --depth 1 " + Quote("file://" + full) + " " + Quote(cut));
  ASSERT_EQ(shallow_clone.exit_code(), 0) << shallow_clone.output;
  Ran shallow_configured = ConfigurePackage(cut);
  ASSERT_EQ(shallow_configured.exit_code(), 0) << shallow_configured.output;
  EXPECT_EQ(ConfiguredRevision(cut), "0");
  EXPECT_NE(shallow_configured.output.find("shallow clone"), std::string::npos) << shallow_configured.output;
}

// The one file of `dir` whose name ends in `suffix`; empty unless there is
// exactly one.
std::string OnlyFileEndingIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().string().ends_with(suffix)) found.push_back(e.path().string());
  }
  return found.size() == 1 ? found[0] : "";
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

TEST(DebianPackage, OneCommitBuiltInTwoFoldersIsTheSameLintianCleanAndHardened) {
  TempDir work;
  // Two clones at different depths and names: the build folders differ.
  const std::string first = work.path() + "/vendoria";
  const std::string second = work.path() + "/elsewhere/deeper/shop";
  for (const std::string& clone : {first, second}) {
    Ran cloned = CloneThisCommit(clone);
    ASSERT_EQ(cloned.exit_code(), 0) << cloned.output;
  }
  // Both at once, each as the README says.
  auto build = [](const std::string& clone) {
    return "(cd " + Quote(clone) + " && env -u SOURCE_DATE_EPOCH -u VENDORIA_PACKAGE_BUILD_DIR" +
           " bash scripts/package.sh > " + Quote(clone + ".log") + " 2>&1)";
  };
  Ran built = Shell(build(first) + " & a=$!; " + build(second) + " & b=$!; wait $a; ra=$?; wait $b; echo $ra $?");
  ASSERT_EQ(Trimmed(built.output), "0 0") << ReadFile(first + ".log") << ReadFile(second + ".log");

  const std::string deb = OnlyFileEndingIn(first + "/build-deb", ".deb");
  const std::string other = OnlyFileEndingIn(second + "/build-deb", ".deb");
  ASSERT_FALSE(deb.empty());
  ASSERT_FALSE(other.empty());
  EXPECT_TRUE(fs::path(deb).filename().string().starts_with("vendoria_" + kVersion + "-")) << deb;
  EXPECT_EQ(fs::path(deb).filename(), fs::path(other).filename());
  EXPECT_TRUE(ReadFile(deb) == ReadFile(other)) << Shell("cmp " + Quote(deb) + " " + Quote(other)).output;

  // Lintian, pedantic tags and all, finds no error and no warning.
  Ran lint = Shell("lintian -EvIL +pedantic " + Quote(deb));
  EXPECT_EQ(lint.exit_code(), 0) << lint.output;
  EXPECT_EQ(LinesStartingWith(lint.output, "E: "), std::vector<std::string>{}) << lint.output;
  EXPECT_EQ(LinesStartingWith(lint.output, "W: "), std::vector<std::string>{}) << lint.output;

  // The binaries as installed: PIE, stack protector, fortified calls, RELRO
  // with immediate binding (what dpkg-buildflags' hardening=+all gives on
  // Debian 12, which adds no control-flow protection; stack clash protection
  // it leaves out too, which hardening-check reports as unknown, not failed),
  // and no compiler notes.
  TempDir root;
  Ran unpacked = Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root.path()));
  ASSERT_EQ(unpacked.exit_code(), 0) << unpacked.output;
  const std::string program = root.path() + "/usr/bin/vendoria";
  const std::string module = root.path() + "/usr/lib/vendoria/" + kExtension;
  Ran program_check = Shell("hardening-check --nocfprotection " + Quote(program));
  EXPECT_EQ(program_check.exit_code(), 0) << program_check.output;
  // The module has no call whose buffer size the compiler knows, so nothing
  // in it can turn into a checked call; its flags are checked below.
  Ran module_check = Shell("hardening-check --nocfprotection --nofortify " + Quote(module));
  EXPECT_EQ(module_check.exit_code(), 0) << module_check.output;
  for (const std::string& elf : {program, module}) {
    EXPECT_EQ(Shell("readelf -S -W " + Quote(elf)).output.find(" .comment "), std::string::npos) << elf;
  }

  // Every compile and link of the package build carries the flags.
  Ran commands = Shell("ninja -C " + Quote(first + "/build-deb") + " -t commands");
  ASSERT_EQ(commands.exit_code(), 0) << commands.output;
  int compiles = 0, links = 0;
  std::istringstream lines(commands.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(" -c ") != std::string::npos) {
      ++compiles;
      for (const char* flag : {" -D_FORTIFY_SOURCE=2 ", " -fstack-protector-strong ", " -Wformat ",
                               " -Werror=format-security "}) {
        EXPECT_NE(line.find(flag), std::string::npos) << flag << " missing: " << line;
      }
    } else if (line.find(" -o bin/vendoria ") != std::string::npos ||
               line.find(" -o lib/vendoria/" + kExtension + " ") != std::string::npos) {
      ++links;
      for (const char* flag : {" -Wl,-z,relro ", " -Wl,-z,now "}) {
        EXPECT_NE(line.find(flag), std::string::npos) << flag << " missing: " << line;
      }
    }
  }
  EXPECT_GT(compiles, 20);
  EXPECT_EQ(links, 2);
}

}  // namespace
}  // namespace vendoria::app::testing
