// langcheck FILE...: compares each language file with the English string table
// and lists missing, extra, duplicate and damaged rows.
#include <algorithm>
#include <iostream>

#include "LangCheck.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: langcheck LANGUAGE-FILE...\n";
        return 2;
    }
    int result = 0;
    for (int i = 1; i < argc; ++i) {
        const langcheck::LangCheckReport report = langcheck::CheckLanguageFile(argv[i]);
        langcheck::PrintReport(argv[i], report, std::cout);
        result = std::max(result, report.ExitCode());
    }
    return result;
}
