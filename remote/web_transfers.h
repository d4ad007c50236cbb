#pragma once
// The controller's plain web transfers, each blocking its caller: the MAC-address service, file
// uploads by SFTP or HTTP PUT, and HTTP downloads with progress in the user interface.
// Settings: "macService/url|user|password", "sftp/host|user|knownHosts", "tls/caFile".

#include "tiles/board_uid.h"

#include <string>

namespace tavrel {

struct UploadResult {
    // 0 on success; else the library's code, -1 (local file, key file or an exception),
    // 2 (no transfer handle) or 52 (download destination could not be created).
    int code = -1;
    bool ok = false;
};

// All zero on failure.
MacAddress requestMacAddress(const BoardUid& uid);
// {"uid":["0x0000ABCD",...]}.
std::string macRequestBody(const BoardUid& uid);
// The address after the first "macAddress" key; false unless six groups were read.
bool parseMacReply(const std::string& reply, MacAddress& mac);

// One SFTP upload and one HTTP upload at a time each; a second caller waits.
UploadResult sftpUploadFile(const std::string& localPath, const std::string& url);
UploadResult httpUploadFile(const std::string& localPath, const std::string& url);
// The header line for the file's ending, or empty text.
std::string uploadContentType(const std::string& path);

// The destination may hold path variables; the file is replaced only by a complete download.
UploadResult downloadFile(const std::string& url, const std::string& destination);

// Told a download's progress in whole percent, on the downloading thread; the user interface
// registers it at start-up. Null: nobody is told.
void setDownloadProgressSink(void (*sink)(int percent));

} // namespace tavrel
