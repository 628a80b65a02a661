#pragma once

#include <QString>

namespace law {

// Where law keeps law.mdb, Setup.ini and Query.ini.
//
// A copy of the program that lives in its own writable folder (a build tree, a portable copy)
// keeps them beside the executable. An installed copy (one that lives in the bin folder of its
// install prefix, with the sample database in the prefix's share/lexora, or one whose folder
// cannot be written) keeps them in the user's data folder, $XDG_DATA_HOME/lexora or
// ~/.local/share/lexora; the sample is copied there on first start and never overwritten.
struct DataFolder {
    QString dir; // with its trailing separator
    bool installed = false;
    QString error; // why the folder or the copy of the sample could not be made; empty if fine
};

// `exeDir`: the folder of the executable, with its trailing separator.
DataFolder chooseDataFolder(const QString& exeDir);

// The installed sample database of a program in `exeDir`, or an empty text.
QString installedSample(const QString& exeDir);

// The help a program in `exeDir` opens: help.chm beside it where there is one, else the user
// guide shipped with it (help/index.html beside it, or in the prefix's share/lexora).
QString helpFile(const QString& exeDir);

} // namespace law
