#ifndef PICTURE_LIST_H
#define PICTURE_LIST_H

// The pictures to step through: the files named on the command line, or
// the pictures of a folder, in the order a file manager shows them.

#include <cstddef>
#include <string>
#include <vector>

// Whether name `a` comes before `b` as file managers sort: letters without
// regard to case, runs of digits by their value ("img2" before "img10"),
// and names that are otherwise equal ("IMG1", "img01") in byte order.
bool comesBefore(const std::string &a, const std::string &b);

// The names (not paths) of the pictures in `folder`, sorted: the regular
// files, or links to one, whose names end as a picture format's do;
// hidden ones (".name") left out. False, with the system's reason in
// `*problem`, when the folder cannot be read.
bool listPictures(const std::string &folder, std::vector<std::string> *names, std::string *problem);

struct PictureList {
    std::vector<std::string> paths; // as messages name them
    size_t shown;                   // the one to show first
};

// The list that names on the command line ask for: several names are the
// list in their order (a folder among them stands for its pictures, and a
// missing or unreadable name stays, to show its message when reached);
// one folder is its pictures; one picture is its folder's pictures,
// starting at it (itself included, whatever its name); any other one name
// (a pipe, a missing file) is shown alone. Problems with folders go to
// `messages`, one line each.
PictureList listFromArguments(const std::vector<std::string> &names, std::string *messages);

// Whether the one name given is a file whose folder will be listed: then
// it can be read before the listing is done.
bool isPictureInAFolder(const std::string &name);

#endif
