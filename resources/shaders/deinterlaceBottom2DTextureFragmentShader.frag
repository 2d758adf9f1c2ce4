// The bottom field (odd rows), line-doubled to the target height.
void main()
{
    fragColor = fieldTexel(1);
}
