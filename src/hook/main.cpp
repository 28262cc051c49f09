// quillstone-hook: drops Claude Code permission requests into Quillstone's inbox.
int main() { return 0; }
