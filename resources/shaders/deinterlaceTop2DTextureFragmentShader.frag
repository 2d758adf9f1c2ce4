// The top field (even rows), line-doubled to the target height.
void main()
{
    fragColor = fieldTexel(0);
}
