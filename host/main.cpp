// The Loomdesk program.
#include "nembrix_ai/main.h"

int main(int argc, char **argv) {
    return nembrixAiMain(argc, argv);
}
