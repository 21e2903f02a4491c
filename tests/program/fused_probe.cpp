// a * b + c in float and in double, built for the same CPU as the drawing
// code but allowed to contract: where the CPU has fused multiply-add, these
// become fused instructions, which shows that the check would see them.
float ProbeFloat(float a, float b, float c);
double ProbeDouble(double a, double b, double c);

float ProbeFloat(float a, float b, float c) { return a * b + c; }
double ProbeDouble(double a, double b, double c) { return a * b + c; }
