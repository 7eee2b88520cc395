/*
 * The configuration image as the read-only array XilData, taken byte for
 * byte from the file VARNEL_IMAGE_FILE (defined by the per-rate wrapper the
 * build generates). The build has checked the file's size and layout first.
 *
 * varnel_image is a hidden second name of the same bytes: the loader reads
 * its image through it, so a host that already has the other rate's XilData
 * in its global scope cannot make this library send the wrong image.
 */
#ifndef VARNEL_IMAGE_FILE
#error "VARNEL_IMAGE_FILE must name the image file to embed"
#endif

	.section .rodata
	.balign 64
	.globl XilData
	.type XilData, %object
	.globl varnel_image
	.hidden varnel_image
	.type varnel_image, %object
XilData:
varnel_image:
	.incbin VARNEL_IMAGE_FILE
	.size XilData, . - XilData
	.size varnel_image, . - varnel_image

	.section .note.GNU-stack, "", %progbits
