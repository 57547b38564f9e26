// Reads a 3MF package with lib3mf, the format's own library, as a slicer
// would, and prints what it holds: the unit, the build items, and per mesh
// object its vertex and triangle counts and whether lib3mf finds it manifold
// and oriented. With a second argument the first mesh object's vertices (3
// floats each) and triangles (3 uint32 indices each) are written to that
// file, for the tests to compare with the PLY of the same run; with a third
// it also prints how many triangles carry colours and writes each triangle's
// three corner colours (red, green, blue: 9 bytes a triangle) to that file.
//
//   read_3mf FILE.3mf [DUMP [COLOURS]]
//   unit 1
//   items 1
//   object 1 vertices 186778 triangles 369096 manifold 1
#include "Model/COM/NMR_DLLInterfaces.h"

#include <cstdio>
#include <vector>

using namespace NMR;

// The colours of mesh object r's nt triangles to path, and how many are coloured.
int write_colours(PLib3MFModelResource* r, DWORD nt, const char* path)
{
    PLib3MFPropertyHandler* h = nullptr;
    if (lib3mf_meshobject_createpropertyhandler(r, &h) != 0) return 1;
    std::vector<unsigned char> rgb;
    long coloured = 0;
    for (DWORD i = 0; i < nt; ++i) {
        eModelPropertyType type = MODELPROPERTYTYPE_NONE;
        MODELMESH_TRIANGLECOLOR_SRGB c{};
        if (lib3mf_propertyhandler_getpropertytype(h, i, &type) != 0) return 1;
        if (type == MODELPROPERTYTYPE_COLOR) {
            if (lib3mf_propertyhandler_getcolor(h, i, &c) != 0) return 1;
            ++coloured;
        }
        for (const MODELMESHCOLOR_SRGB& k : c.m_Colors) rgb.insert(rgb.end(), {k.m_Red, k.m_Green, k.m_Blue});
    }
    lib3mf_release(h);
    std::printf("coloured %ld\n", coloured);
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 1;
    if (!rgb.empty()) std::fwrite(rgb.data(), 1, rgb.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: read_3mf FILE.3mf [DUMP [COLOURS]]\n");
        return 2;
    }
    PLib3MFModel* model = nullptr;
    PLib3MFModelReader* reader = nullptr;
    if (lib3mf_createmodel(&model) != 0 || lib3mf_model_queryreader(model, "3mf", &reader) != 0) return 1;
    if (lib3mf_reader_readfromfileutf8(reader, argv[1]) != 0) {
        std::printf("unreadable\n");
        return 1;
    }
    DWORD warnings = 0, unit = 0;
    lib3mf_reader_getwarningcount(reader, &warnings);
    lib3mf_model_getunit(model, &unit);
    std::printf("unit %u\nwarnings %u\n", static_cast<unsigned>(unit), static_cast<unsigned>(warnings));
    PLib3MFModelBuildItemIterator* items = nullptr;
    int nitems = 0;
    BOOL more = false;
    if (lib3mf_model_getbuilditems(model, &items) == 0) {
        while (lib3mf_builditemiterator_movenext(items, &more) == 0 && more) ++nitems;
        lib3mf_release(items);
    }
    std::printf("items %d\n", nitems);
    PLib3MFModelResourceIterator* objects = nullptr;
    if (lib3mf_model_getobjects(model, &objects) != 0) return 1;
    bool dumped = false;
    while (lib3mf_resourceiterator_movenext(objects, &more) == 0 && more) {
        PLib3MFModelResource* r = nullptr;
        BOOL mesh = false, manifold = false;
        DWORD id = 0, nv = 0, nt = 0;
        if (lib3mf_resourceiterator_getcurrent(objects, &r) != 0) return 1;
        lib3mf_resource_getresourceid(r, &id);
        lib3mf_object_ismeshobject(r, &mesh);
        if (mesh) {
            lib3mf_meshobject_getvertexcount(r, &nv);
            lib3mf_meshobject_gettrianglecount(r, &nt);
            lib3mf_meshobject_ismanifoldandoriented(r, &manifold);
            std::printf("object %u vertices %u triangles %u manifold %d\n", static_cast<unsigned>(id),
                        static_cast<unsigned>(nv), static_cast<unsigned>(nt), manifold ? 1 : 0);
            if (argc > 2 && !dumped) {
                std::vector<MODELMESHVERTEX> v(nv);
                std::vector<MODELMESHTRIANGLE> t(nt);
                if ((nv > 0 && lib3mf_meshobject_getvertices(r, v.data(), nv, nullptr) != 0) ||
                    (nt > 0 && lib3mf_meshobject_gettriangleindices(r, t.data(), nt, nullptr) != 0))
                    return 1;
                std::FILE* f = std::fopen(argv[2], "wb");
                if (f == nullptr) return 1;
                if (nv > 0) std::fwrite(v.data(), sizeof v[0], nv, f);
                if (nt > 0) std::fwrite(t.data(), sizeof t[0], nt, f);
                std::fclose(f);
                if (argc > 3 && write_colours(r, nt, argv[3]) != 0) return 1;
                dumped = true;
            }
        }
        lib3mf_release(r);
    }
    lib3mf_release(objects);
    lib3mf_release(reader);
    lib3mf_release(model);
    return 0;
}
