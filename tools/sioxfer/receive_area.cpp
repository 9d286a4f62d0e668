// The private receiving folder and the moves out of it. This file holds the POSIX calls that
// moving without replacing needs (mkdtemp, link, lstat, rename, unlink, rmdir, opendir).
#include "receive_area.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shown_text.h"

// Files arrive in a private folder made inside the receiving folder, so moving one out is a link
// or rename within the same parent and no data is copied. Make must succeed first. Place then
// gives a complete file its final name, while KeepPartial, run at the latest by the destructor,
// takes out what is left. The moves report failure through errno, which the numbering loops read
// to tell a taken name from a real error.
char g_receiveAreaPath[4096] = "";

namespace {

const int kMaxSuffix = 999;  // name.1 .. name.999, name.partial .. name.partial.999

bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

ReceiveArea::~ReceiveArea() {
  // The path is empty when Make was not called or failed, so there is nothing to clean up.
  // KeepPartial has to come before rmdir, which removes only an empty folder.
  if (path_.empty()) return;
  KeepPartial();
  if (rmdir(path_.c_str()) != 0)
    std::fprintf(stderr, "sioxfer: could not remove the folder %s: %s\n",
                 ShownText(path_).c_str(), std::strerror(errno));
  g_receiveAreaPath[0] = '\0';
}

bool ReceiveArea::Make(const std::string& dir, const std::string& shownDir) {
  // For the root folder the prefix is empty, so Outside("a") gives "/a" and not "//a".
  dir_ = dir == "/" ? "" : dir;
  shownDir_ = shownDir;
  std::string pattern = dir_ + "/.sioxfer-receiving-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
  // own terminating null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::fprintf(stderr, "sioxfer: cannot make a folder to receive in, in %s: %s\n",
                 ShownText(dir).c_str(), std::strerror(errno));
    return false;
  }
  path_ = name.data();
  std::snprintf(g_receiveAreaPath, sizeof g_receiveAreaPath, "%s", ShownText(path_).c_str());
  return true;
}

bool ReceiveArea::Taken(const std::string& name) const { return Exists(Outside(name)); }

long long ReceiveArea::Size(const std::string& name) const {
  struct stat st{};
  // An empty name would make lstat report on the private folder itself.
  if (name.empty() || lstat(Inside(name).c_str(), &st) != 0) return -1;
  return st.st_size;
}

// A hard link fails when the new name exists, so nothing is replaced even if the name appears
// at the last moment. A file system without hard links falls back on a look and a rename.
bool ReceiveArea::MoveNoReplace(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  // errno stays EEXIST here, which tells the callers' loops to try the next number.
  if (errno == EEXIST) return false;
  if (Exists(to)) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool ReceiveArea::Place(const std::string& name, ExistingFile rule, std::string& placed) {
  std::string from = Inside(name);
  placed = name;
  if (rule == ExistingFile::Overwrite) {
    struct stat st{};
    if (lstat(Outside(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "sioxfer: cannot replace %s: it is a directory\n", Shown(name).c_str());
      return false;
    }
    if (rename(from.c_str(), Outside(name).c_str()) == 0) return true;
  } else {
    if (MoveNoReplace(from, Outside(name))) return true;
    // Only a taken name leads to another try; any other error ends the loop and is reported. With
    // "log" and "log.1" taken, n = 2 places the file as "log.2".
    for (int n = 1; errno == EEXIST && n <= kMaxSuffix; n++) {
      placed = name + "." + std::to_string(n);
      if (MoveNoReplace(from, Outside(placed))) return true;
    }
  }
  std::fprintf(stderr, "sioxfer: cannot move the received file to %s: %s\n", Shown(placed).c_str(),
               std::strerror(errno));
  placed.clear();
  return false;
}

long long ReceiveArea::TakeBack(const std::string& from, const std::string& name) {
  struct stat st{};
  if (lstat(Outside(from).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (rename(Outside(from).c_str(), Inside(name).c_str()) != 0) return -1;
  return st.st_size;
}

void ReceiveArea::Discard(const std::string& name) { unlink(Inside(name).c_str()); }

void ReceiveArea::Cut(const std::string& name, long long bytes) {
  // The size is compared first because truncate would lengthen a shorter file with zero bytes.
  if (Size(name) > bytes) (void)truncate(Inside(name).c_str(), static_cast<off_t>(bytes));
}

int ReceiveArea::KeepPartial() {
  if (path_.empty()) return 0;
  // The names are collected before any file is moved, since changing a folder while readdir walks
  // it can skip or repeat entries.
  std::vector<std::string> names;
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  int kept = 0;
  for (const std::string& name : names) {
    long long size = Size(name);
    if (size <= 0) {
      Discard(name);
      continue;
    }
    std::string to = name + ".partial";
    bool moved = MoveNoReplace(Inside(name), Outside(to));
    for (int n = 1; !moved && errno == EEXIST && n <= kMaxSuffix; n++) {
      to = name + ".partial." + std::to_string(n);
      moved = MoveNoReplace(Inside(name), Outside(to));
    }
    if (!moved) {
      // The file stays in the private folder, so its path there is printed and it is not counted.
      // The destructor's rmdir will then fail and name the folder too.
      std::fprintf(stderr, "  partial file kept: %s (%lld bytes; it could not be moved: %s)\n",
                   ShownText(Inside(name)).c_str(), size, std::strerror(errno));
      continue;
    }
    std::fprintf(stderr, "  partial file kept: %s (%lld bytes)\n", Shown(to).c_str(), size);
    kept++;
  }
  return kept;
}

std::string ReceiveArea::Shown(const std::string& name) const {
  if (shownDir_.empty() || shownDir_ == ".") return ShownText(name);
  if (shownDir_.back() == '/') return ShownText(shownDir_ + name);
  return ShownText(shownDir_ + "/" + name);
}
