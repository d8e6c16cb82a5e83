// Benchmarks of the image core on a folder of photos (being written).
int main() { return 0; }
