// Links the settings and languages the way the updater does: the settings beside the program,
// then one text in the language they name.
#include "settings/AppSettings.h"
#include "settings/LanguageTable.h"

#include <cstdio>

int main() {
    const vistrel::ProfileStatus status = theSettings.Init();
    if (!status) std::fprintf(stderr, "%s\n", status.what.c_str());
    std::printf("%s\n", LoadLangString(1).toUtf8().constData());
    return 0;
}
