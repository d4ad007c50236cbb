// Appends one line to the file $TAV_FD_LIST: the name it was started under and its arguments, a
// tab, and the descriptors it holds ("7z l -slt a.7z\t0 1 2"), each but 0, 1 and 2 with what it
// is ("5=socket:[1234]"). Started under the name "7z" it then runs /usr/bin/7z with its arguments,
// so it can stand in for 7z in a folder.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string name = argc > 0 ? argv[0] : "?";
    name = name.substr(name.rfind('/') + 1);
    std::string line = name;
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    line += "\t";

    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 70;
    const int own = ::dirfd(folder);
    std::vector<int> held;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            held.push_back(std::atoi(entry->d_name));
    }
    ::closedir(folder);
    for (int fd : held) {
        line += (line.back() == '\t' ? "" : " ") + std::to_string(fd);
        char target[256];
        const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        if (fd > 2 && length > 0)
            line += "=" + std::string(target, static_cast<std::size_t>(length));
    }
    line += "\n";

    const char* record = std::getenv("TAV_FD_LIST");
    if (!record)
        return 70;
    const int out = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0 || ::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return 70;
    ::close(out);

    if (name == "7z") {
        argv[0] = const_cast<char*>("/usr/bin/7z");
        ::execv(argv[0], argv);
        return 127;
    }
    return 0;
}
