// The form tests on Win32 run against one application object, as the
// program does, with the program's own icon (resource 1 of this executable).
#include <gtest/gtest.h>

#include "vcl/Vcl.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle("Tavelin");
    if (!Application->LoadIcon(":")) std::fprintf(stderr, "no application icon\n");
    return RUN_ALL_TESTS();
}
