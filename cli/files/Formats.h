// The image formats the tool reads and writes: fewer than OpenImageIO
// knows, each for a reason (the docs' table of formats lists them all, and
// a test holds it to these lists).
//
// Read: formats whose OpenImageIO readers come through the damaged-file
// tests (tests/cli/files/DamagedTest.cpp). Readers run in a sandboxed
// decoder (DecoderProcess.h) that may not open a file by name, so only
// readers that read the opened file through OpenImageIO's IOProxy can be
// read at all; those of SGI, ICO, RLA, FITS, HEIF, Cineon, Softimage,
// zfile, DICOM, raw camera files, ffmpeg's movies and OpenVDB open the
// file by name, and are refused. Of the read formats, those first read
// with the sandbox (GIF, IFF, JPEG 2000, PSD, DDS; IFF's reader crashes on
// damaged files) are read in the sandbox alone: with --no-isolation, in
// the tool's own process, they are refused. No other
// reader ever sees a file: a file whose extension names another format is
// refused, and one whose extension names no format (or whose reader says
// it is not of its format) is offered to the read formats' readers alone.
//
// Written: formats whose writers write through a CheckedFile, so that no
// failed write goes unseen, and that write a file; and TIFF, whose writer
// (libtiff) checks every write itself and is given the file by name, as
// OpenImageIO 2.4's TIFF writer writes a broken file through a proxy when
// it adds an Exif directory (the tool's own TIFF writer, TiffOutput.h,
// writes through a CheckedFile). OpenImageIO 2.4 writes SGI, HEIF, FITS, ICO,
// RLA and zfile files by name with no way to see a write fail (its SGI
// writer leaves a file cut short, or full of holes, as success); its JPEG
// 2000 writer writes a file with no image in it, and its GIF writer
// quantises the pixels to a palette; "term" and "null" write no file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/files/ImageLibrary.h"

namespace duskara::cli {

// OpenImageIO's names of the formats read and written, in the order the
// tool offers them.
const std::vector<std::string>& ReadFormats();
const std::vector<std::string>& WrittenFormats();
// The read formats read only in a sandboxed decoder.
const std::vector<std::string>& SandboxedReadFormats();

bool IsReadFormat(const std::string& format);
bool IsSandboxedReadFormat(const std::string& format);
bool IsWrittenFormat(const std::string& format);
// True for a written format whose writer is given the file by name.
bool WritesByName(const std::string& format);

// A list of format names for messages: "a, b and c".
std::string FormatList(const std::vector<std::string>& formats);

// OpenImageIO's name of the format a path's extension names (any case), ""
// for an extension it does not know.
std::string FormatOfExtension(const std::string& path);

// OpenImageIO's list of the formats it knows and their extensions, in its
// own form: "openexr:exr,sxr,mxr;tiff:tif,...".
inline constexpr const char* kLibraryExtensions =
    "openexr:exr,sxr,mxr;tiff:tif,tiff,tx,env,sm,vsm;jpeg:jpg,jpe,jpeg,jif,jfif,jfi;bmp:bmp,dib;"
    "cineon:cin;dds:dds;dicom:dcm;dpx:dpx;"
    "ffmpeg:avi,mov,qt,mp4,m4a,3gp,3g2,mj2,m4v,mpg;fits:fits;gif:gif;"
    "heif:heic,heif,heics,avif;hdr:hdr,rgbe;ico:ico;iff:iff,z;jpeg2000:jp2,j2k,j2c;"
    "null:null,nul;openvdb:vdb;png:png;pnm:ppm,pgm,pbm,pnm,pfm;psd:psd,pdd,psb;"
    "raw:bay,bmq,cr2,cr3,crw,cs1,dc2,dcr,dng,erf,fff,k25,kdc,mdc,mos,mrw,nef,orf,pef,pxn,raf,"
    "raw,rdc,sr2,srf,x3f,arw,3fr,cine,ia,kc2,mef,nrw,qtk,rw2,sti,rwl,srw,drf,dsc,ptx,cap,iiq,"
    "rwz;rla:rla;sgi:sgi,rgb,rgba,bw,int,inta;softimage:pic;targa:tga,tpic;term:term;"
    "webp:webp;zfile:zfile";

// The format whose writer the library would choose for `path`, "" for
// none: by the file name's extension (any case), or by the whole path when
// it has none. Only a format with a writer writes it.
std::string WriterFormatOf(const std::string& path);

// True for the name of a format OpenImageIO knows, such as "tiff": the
// prefix of the attributes that are that format's own settings.
bool IsFormatName(const std::string& name);

// Opens `path` (from `bytes` when not nullptr) with the reader of a read
// format: the one its extension names, else the first whose reader takes
// the file. On failure returns nothing and sets `error` to why.
std::unique_ptr<LibraryReader> OpenReadFormat(const std::string& path, InputBytes* bytes,
                                              std::string& error);

}  // namespace duskara::cli
