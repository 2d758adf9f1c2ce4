// Solid colour: parameters.color.
void main()
{
    fragColor = parameters.color;
}
