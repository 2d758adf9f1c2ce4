// Full height: the rows of the kept field (parameters.fieldOrder) are copied, the others
// interpolated from the rows above and below.
void main()
{
    fragColor = interpolateField(parameters.fieldOrder);
}
