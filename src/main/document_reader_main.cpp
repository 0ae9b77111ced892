// quillon-document-reader: reads one document for the program, in a process
// of its own. The file is open on standard input; the one argument is the
// name the person sees it called; what was read goes to standard output.

#include <cstdio>

#include "attachments/reading_process.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quillon-document-reader NAME < FILE\n", stderr);
        return 2;
    }
    return quillon::attachments::serve_document_reading(argv[1]);
}
