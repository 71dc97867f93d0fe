#include "process_exit.hpp"

int main() { quillarden::checker::flush_and_exit(0); }
