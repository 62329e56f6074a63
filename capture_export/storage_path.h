// Picture addresses and where their files go: pure functions on texts.
//
// A capture's picture path (device text, for example
// "/record/sd01/kelvane/data/20210507/1.jpg") becomes the address
// "http://<device address>/data/20210507/1.jpg"; the address's last path
// segment is the file name inside the day directory.  The device chooses
// these texts, so a name that could leave the directory or hide in it
// (empty, starting with a dot, with a backslash or a NUL) is refused.
#pragma once

#include <QString>

namespace storage_path {

// The device's picture tree, which the HTTP server serves from "data" on.
constexpr const char *kDevicePictureRoot = "/record/sd01/kelvane/";

// "http://" + address + "/" + picture_path from its first "data" on (the whole
// path when it holds no "data").  A port other than 80 follows the address
// (":8080"); 80, the device's own, is left out.
QString picture_url(const QString &device_address, const QString &picture_path, int port = 80);

// The device-side path of an address: kDevicePictureRoot + the address from
// its first "data" on (the whole address when it holds no "data").
QString device_path_of(const QString &address);

// The file name of an address: its last path segment; empty when that
// segment is not a plain visible name that stays inside a directory.
QString safe_file_name(const QString &address);

}  // namespace storage_path
